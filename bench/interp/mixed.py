# Mixed workload: division, remainder, comparisons, locals, nested ifs and
# several functions, with a recursive binary split standing in for a loop so
# that the call depth stays near log2 of the range. All operands stay
# non-negative, so // and % agree with truncating division.
def gcd(a, b):
    if b == 0:
        return a
    return gcd(b, a % b)


def digits(n):
    if n < 10:
        return n
    return n % 10 + digits(n // 10)


def classify(n):
    r3 = n % 3
    r5 = n % 5
    if r3 == 0:
        if r5 == 0:
            return 15
        else:
            return 3
    elif r5 == 0:
        return 5
    elif n % 7 == 0 and n % 2 != 0:
        return 7
    return 1


def work(i):
    g = gcd(i * 7 + 3, 1000 + i % 97)
    d = digits(i * 31)
    c = classify(i)
    if g > d:
        return g - d + c
    elif g >= d // 2 or c <= 3:
        return d - g + c * 2
    return -g + d * 3


def split(lo, hi):
    if hi - lo == 1:
        return work(lo)
    mid = lo + (hi - lo) // 2
    return (split(lo, mid) + split(mid, hi)) % 1000000007


print(split(0, 1000000))
