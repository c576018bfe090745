-- LuaJIT port of strings.lua: its Lua has no //, so math.floor(a / b) stands in.
-- String workload: concatenation with .., tostring and string equality.
-- Texts stay a few hundred bytes long so that copying does not dominate.
local function label(i)
  if i % 15 == 0 then
    return "FizzBuzz"
  end
  if i % 3 == 0 then
    return "Fizz"
  end
  if i % 5 == 0 then
    return "Buzz"
  end
  return tostring(i)
end

-- The labels of lo..hi-1, each followed by a comma, built by halving.
local function halves(lo, hi)
  if hi - lo == 1 then
    return label(lo) .. ","
  end
  local mid = lo + math.floor((hi - lo) / 2)
  return halves(lo, mid) .. halves(mid, hi)
end

-- The same text built one label at a time; the call depth is hi - lo.
local function linear(lo, hi)
  if lo == hi then
    return ""
  end
  return label(lo) .. "," .. linear(lo + 1, hi)
end

local function score(i)
  local s = label(i)
  if s == "FizzBuzz" then
    return 4
  elseif s == "Fizz" then
    return 2
  elseif s == "Buzz" then
    return 3
  end
  if s == tostring(i) then
    return 1
  end
  return 0
end

local function scores(lo, hi)
  if hi - lo == 1 then
    return score(lo)
  end
  local mid = lo + math.floor((hi - lo) / 2)
  return scores(lo, mid) + scores(mid, hi)
end

-- Blocks of at most 64 numbers keep linear's depth far below the call limit.
local function blocks(lo, hi)
  if hi - lo <= 64 then
    if halves(lo, hi) == linear(lo, hi) then
      return 1000 + scores(lo, hi)
    end
    return scores(lo, hi)
  end
  local mid = lo + math.floor((hi - lo) / 2)
  return blocks(lo, mid) + blocks(mid, hi)
end

print(halves(1, 16))
print(blocks(1, 500001))
