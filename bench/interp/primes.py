# Primes: trial division by odd divisors up to the square root, a gcd with
# 2*3*5*7 that turns most composites away first, nested ifs, / and %, over a
# range split in halves in place of a loop. All operands stay non-negative,
# so // and % agree with truncating division.
def gcd(a, b):
    if b == 0:
        return a
    return gcd(b, a % b)


# Whether an odd divisor from d up to the square root of n divides it.
def divisible(n, d):
    if d > n // d:
        return False
    if n % d == 0:
        return True
    return divisible(n, d + 2)


def prime(n):
    if n < 11:
        if n == 2 or n == 3 or n == 5 or n == 7:
            return True
        return False
    if gcd(n, 210) != 1:
        return False
    return not divisible(n, 11)


def count(lo, hi):
    if hi - lo == 1:
        if prime(lo):
            return 1
        return 0
    mid = lo + (hi - lo) // 2
    return count(lo, mid) + count(mid, hi)


print(count(0, 150000))
