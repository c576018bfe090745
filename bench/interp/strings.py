# String workload: concatenation with +, str and string equality.
# Texts stay a few hundred bytes long so that copying does not dominate.
def label(i):
    if i % 15 == 0:
        return "FizzBuzz"
    if i % 3 == 0:
        return "Fizz"
    if i % 5 == 0:
        return "Buzz"
    return str(i)


# The labels of lo..hi-1, each followed by a comma, built by halving.
def halves(lo, hi):
    if hi - lo == 1:
        return label(lo) + ","
    mid = lo + (hi - lo) // 2
    return halves(lo, mid) + halves(mid, hi)


# The same text built one label at a time; the call depth is hi - lo.
def linear(lo, hi):
    if lo == hi:
        return ""
    return label(lo) + "," + linear(lo + 1, hi)


def score(i):
    s = label(i)
    if s == "FizzBuzz":
        return 4
    elif s == "Fizz":
        return 2
    elif s == "Buzz":
        return 3
    if s == str(i):
        return 1
    return 0


def scores(lo, hi):
    if hi - lo == 1:
        return score(lo)
    mid = lo + (hi - lo) // 2
    return scores(lo, mid) + scores(mid, hi)


# Blocks of at most 64 numbers keep linear's depth far below the call limit.
def blocks(lo, hi):
    if hi - lo <= 64:
        if halves(lo, hi) == linear(lo, hi):
            return 1000 + scores(lo, hi)
        return scores(lo, hi)
    mid = lo + (hi - lo) // 2
    return blocks(lo, mid) + blocks(mid, hi)


print(halves(1, 16))
print(blocks(1, 500001))
