// Line diffs: the shortest edit by Myers' algorithm, printed as unified hunks.
#include "fmt/diff.h"

#include <algorithm>
#include <vector>

namespace vesk::fmt {

namespace {

constexpr size_t context = 3;
// Past this many differing lines the search for the shortest edit costs more
// than it is worth: the rest is shown as one replacement, still correct.
constexpr int maxEdits = 2000;

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    size_t n = nl == std::string_view::npos ? s.size() : nl + 1;
    lines.push_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return lines;
}

enum class Op : char { Same = ' ', Delete = '-', Insert = '+' };

// The edit from a to b, both given without their common ends.
std::vector<Op> shortest(const std::vector<std::string_view>& a,
                         const std::vector<std::string_view>& b) {
  int n = int(a.size()), m = int(b.size());
  std::vector<Op> ops;
  int limit = std::min(n + m, maxEdits);
  // v[k + offset]: how far along a the furthest path on diagonal k reaches.
  int offset = limit + 1;
  std::vector<int> v(size_t(2 * offset + 1), 0);
  std::vector<std::vector<int>> trace;
  int found = -1;
  for (int d = 0; d <= limit && found < 0; d++) {
    trace.push_back(v);
    for (int k = -d; k <= d; k += 2) {
      int x = (k == -d || (k != d && v[size_t(k - 1 + offset)] < v[size_t(k + 1 + offset)]))
                  ? v[size_t(k + 1 + offset)]
                  : v[size_t(k - 1 + offset)] + 1;
      int y = x - k;
      while (x < n && y < m && a[size_t(x)] == b[size_t(y)]) x++, y++;
      v[size_t(k + offset)] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) {
    ops.assign(size_t(n), Op::Delete);
    ops.insert(ops.end(), size_t(m), Op::Insert);
    return ops;
  }
  // Back from the end, through the diagonals each step came from.
  int x = n, y = m;
  for (int d = found; d > 0; d--) {
    const std::vector<int>& p = trace[size_t(d)];
    int k = x - y;
    int prev = (k == -d || (k != d && p[size_t(k - 1 + offset)] < p[size_t(k + 1 + offset)]))
                   ? k + 1
                   : k - 1;
    int px = p[size_t(prev + offset)];
    int py = px - prev;
    while (x > px && y > py) {
      ops.push_back(Op::Same);
      x--, y--;
    }
    ops.push_back(prev == k + 1 ? Op::Insert : Op::Delete);
    x = px;
    y = py;
  }
  while (x > 0 && y > 0) {
    ops.push_back(Op::Same);
    x--, y--;
  }
  std::reverse(ops.begin(), ops.end());
  return ops;
}

}  // namespace

std::string Diff(std::string_view name, std::string_view before, std::string_view after) {
  if (before == after) return "";
  std::vector<std::string_view> a = split(before), b = split(after);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) head++;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    tail++;
  }
  std::vector<Op> ops(head, Op::Same);
  std::vector<Op> mid = shortest({a.begin() + long(head), a.end() - long(tail)},
                                 {b.begin() + long(head), b.end() - long(tail)});
  ops.insert(ops.end(), mid.begin(), mid.end());
  ops.insert(ops.end(), tail, Op::Same);

  std::string out = "--- " + std::string(name) + ".orig\n+++ " + std::string(name) + "\n";
  auto line = [&out](char mark, std::string_view text) {
    out += mark;
    out += text;
    if (text.empty() || text.back() != '\n') out += "\n\\ No newline at end of file\n";
  };
  // Where each op stands in a and in b.
  std::vector<size_t> ia(ops.size() + 1), ib(ops.size() + 1);
  for (size_t i = 0; i < ops.size(); i++) {
    ia[i + 1] = ia[i] + (ops[i] != Op::Insert);
    ib[i + 1] = ib[i] + (ops[i] != Op::Delete);
  }
  size_t i = 0;
  while (i < ops.size()) {
    if (ops[i] == Op::Same) {
      i++;
      continue;
    }
    // A hunk: this change, and those after it closer than twice the context.
    size_t start = i >= context ? i - context : 0;
    size_t end = i;
    for (size_t j = i; j < ops.size(); j++) {
      if (ops[j] != Op::Same) end = j + 1;
      if (j >= end + 2 * context) break;
    }
    end = std::min(ops.size(), end + context);
    size_t na = ia[end] - ia[start], nb = ib[end] - ib[start];
    out += "@@ -" + std::to_string(na ? ia[start] + 1 : ia[start]) + "," + std::to_string(na) +
           " +" + std::to_string(nb ? ib[start] + 1 : ib[start]) + "," + std::to_string(nb) + " @@\n";
    for (size_t j = start; j < end; j++) {
      line(char(ops[j]), ops[j] == Op::Insert ? b[ib[j]] : a[ia[j]]);
    }
    i = end;
  }
  return out;
}

}  // namespace vesk::fmt
