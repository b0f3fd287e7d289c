/*
 * Runs commands through the shell and turns the text of tshark or of a trace into values a test
 * can compare. TsharkFields splits the output into rows, which TsharkByDirection regroups into
 * number tuples; TraceByDirection produces the same shape from trace lines, so the two results can
 * be set side by side. Capture paths, filters and decode rules are put between single quotes in
 * the command and must not contain one.
 */
#include "shell.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

namespace zivo::test {

// Only standard output is collected and the exit status is dropped; a caller that wants error text
// adds its own redirection.
std::string Shell(const std::string &cmd) {
  std::string out;
  FILE *f = popen(cmd.c_str(), "r");
  if (f == nullptr)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
  pclose(f);
  return out;
}

std::string TsharkMalformedLines(const std::string &capture, const std::string &filter,
                                 const std::vector<std::string> &decode_as) {
  std::string cmd = "tshark -r '" + capture + "'";
  for (const std::string &rule : decode_as)
    cmd += " -d '" + rule + "'";
  if (!filter.empty())
    cmd += " -Y '" + filter + "'";
  std::string ts = Shell(cmd + " 2>&1"), bad;
  size_t pos = 0;
  while (pos < ts.size()) {
    size_t eol = ts.find('\n', pos);
    std::string line = ts.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    // Leaving out the first letter matches both "Malformed" and "malformed".
    if (line.find("alformed") != std::string::npos)
      bad += line + "\n";
    pos = eol == std::string::npos ? ts.size() : eol + 1;
  }
  return bad;
}

std::vector<TsharkRow> TsharkFields(const std::string &capture, const std::string &filter,
                                    const std::vector<std::string> &fields,
                                    const std::vector<std::string> &decode_as) {
  std::string cmd = "tshark -r '" + capture + "'";
  for (const std::string &rule : decode_as)
    cmd += " -d '" + rule + "'";
  // The tab and comma chosen here are what the loops below split on: tabs between fields, commas
  // between repeated values of one field.
  cmd += " -Y '" + filter + "' -T fields -E separator=/t -E aggregator=,";
  for (const std::string &field : fields)
    cmd += " -e " + field;
  // Error output is discarded so that tshark's messages don't turn into rows.
  std::istringstream out(Shell(cmd + " 2>/dev/null"));
  std::vector<TsharkRow> rows;
  std::string line;
  while (std::getline(out, line)) {
    TsharkRow row;
    std::istringstream cols(line);
    std::string col;
    while (std::getline(cols, col, '\t')) {
      std::vector<std::string> values;
      std::istringstream vs(col);
      std::string v;
      while (std::getline(vs, v, ','))
        values.push_back(v);
      row.push_back(values);
    }
    // getline yields no column for an empty last field: a line of "0x00" and two tabs gives two
    // columns for three fields. Padding keeps one entry per field.
    row.resize(fields.size());
    rows.push_back(row);
  }
  return rows;
}

std::array<Tuples, 2> TsharkByDirection(const std::vector<TsharkRow> &rows) {
  std::array<Tuples, 2> out;
  for (const TsharkRow &row : rows) {
    if (row.empty() || row[0].empty())
      continue;
    // Base 0 accepts both hex and decimal, so "0x01" and "1" select the received side.
    size_t dir = std::stoul(row[0][0], nullptr, 0) != 0 ? 1 : 0;
    size_t n = 0;
    for (size_t f = 1; f < row.size(); f++)
      n = std::max(n, row[f].size());
    // Builds as many tuples as the longest field has values, with 0 for those missing: fields
    // {1,2} and {5} become (1,5) and (2,0).
    for (size_t k = 0; k < n; k++) {
      std::vector<unsigned long> t;
      for (size_t f = 1; f < row.size(); f++)
        t.push_back(k < row[f].size() ? std::stoul(row[f][k], nullptr, 0) : 0);
      out[dir].push_back(t);
    }
  }
  return out;
}

std::array<Tuples, 2> TraceByDirection(const std::string &trace, const std::string &pattern,
                                       const std::string &received_word) {
  std::array<Tuples, 2> out;
  std::regex re(pattern);
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    // The pattern may match anywhere in the line, and only the first match in a line counts.
    if (!std::regex_search(line, m, re))
      continue;
    std::vector<unsigned long> t;
    // Every group from the second on must take part in the match and hold a number, as stoul
    // throws on empty text.
    for (size_t g = 2; g < m.size(); g++)
      t.push_back(std::stoul(m[g].str(), nullptr, 0));
    // Any direction word other than received_word counts as sent.
    out[m[1].str() == received_word ? 1 : 0].push_back(t);
  }
  return out;
}

}  // namespace zivo::test
