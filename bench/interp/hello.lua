-- Start-up cost: the smallest program that prints.
print("hello")
