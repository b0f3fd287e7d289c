#include "shell.h"

#include <cstdio>

namespace zivo::test {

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
  for (const std::string &d : decode_as)
    cmd += " -d '" + d + "'";
  if (!filter.empty())
    cmd += " -Y '" + filter + "'";
  std::string ts = Shell(cmd + " 2>&1"), bad;
  size_t pos = 0;
  while (pos < ts.size()) {
    size_t eol = ts.find('\n', pos);
    std::string line = ts.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (line.find("alformed") != std::string::npos)
      bad += line + "\n";
    pos = eol == std::string::npos ? ts.size() : eol + 1;
  }
  return bad;
}

}  // namespace zivo::test
