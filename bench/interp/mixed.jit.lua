-- LuaJIT port of mixed.lua: its Lua has no //, so math.floor(a / b) stands in.
-- Mixed workload: division, remainder, comparisons, locals, nested ifs and
-- several functions, with a recursive binary split standing in for a loop so
-- that the call depth stays near log2 of the range. All operands stay
-- non-negative, so math.floor(a / b) and % agree with truncating division.
local function gcd(a, b)
  if b == 0 then
    return a
  end
  return gcd(b, a % b)
end

local function digits(n)
  if n < 10 then
    return n
  end
  return n % 10 + digits(math.floor(n / 10))
end

local function classify(n)
  local r3 = n % 3
  local r5 = n % 5
  if r3 == 0 then
    if r5 == 0 then
      return 15
    else
      return 3
    end
  elseif r5 == 0 then
    return 5
  elseif n % 7 == 0 and n % 2 ~= 0 then
    return 7
  end
  return 1
end

local function work(i)
  local g = gcd(i * 7 + 3, 1000 + i % 97)
  local d = digits(i * 31)
  local c = classify(i)
  if g > d then
    return g - d + c
  elseif g >= math.floor(d / 2) or c <= 3 then
    return d - g + c * 2
  end
  return -g + d * 3
end

local function split(lo, hi)
  if hi - lo == 1 then
    return work(lo)
  end
  local mid = lo + math.floor((hi - lo) / 2)
  return (split(lo, mid) + split(mid, hi)) % 1000000007
end

print(split(0, 1000000))
