-- Primes: trial division by odd divisors up to the square root, a gcd with
-- 2*3*5*7 that turns most composites away first, nested ifs, / and %, over a
-- range split in halves in place of a loop. All operands stay non-negative,
-- so // and % agree with truncating division.
local function gcd(a, b)
  if b == 0 then
    return a
  end
  return gcd(b, a % b)
end

-- Whether an odd divisor from d up to the square root of n divides it.
local function divisible(n, d)
  if d > n // d then
    return false
  end
  if n % d == 0 then
    return true
  end
  return divisible(n, d + 2)
end

local function prime(n)
  if n < 11 then
    if n == 2 or n == 3 or n == 5 or n == 7 then
      return true
    end
    return false
  end
  if gcd(n, 210) ~= 1 then
    return false
  end
  return not divisible(n, 11)
end

local function count(lo, hi)
  if hi - lo == 1 then
    if prime(lo) then
      return 1
    end
    return 0
  end
  local mid = lo + (hi - lo) // 2
  return count(lo, mid) + count(mid, hi)
end

print(count(0, 150000))
