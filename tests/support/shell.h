/* Runs a shell command for a test (tshark, btmon, file checks) and returns what it printed. */
#ifndef ZIVO_TESTS_SUPPORT_SHELL_H
#define ZIVO_TESTS_SUPPORT_SHELL_H

#include <array>
#include <string>
#include <vector>

namespace zivo::test {

/* The standard output of `cmd`; empty when it cannot be started. */
std::string Shell(const std::string &cmd);

/* The lines of tshark's one-line summary of a capture that decode as malformed (empty when
 * none); `filter` is a display filter that limits the packets looked at; `decode_as` are
 * tshark's decode-as rules (for example "btrfcomm.dlci==10,obex": the DLCI, not the channel). */
std::string TsharkMalformedLines(const std::string &capture, const std::string &filter = "",
                                 const std::vector<std::string> &decode_as = {});

/* The values of `fields` for each packet of a capture that matches `filter`, as tshark reads
 * them: one row per packet, one entry per field; a field present several times in a packet
 * (two commands in one signalling packet) holds all its values in order. */
using TsharkRow = std::vector<std::vector<std::string>>;
std::vector<TsharkRow> TsharkFields(const std::string &capture, const std::string &filter,
                                    const std::vector<std::string> &fields,
                                    const std::vector<std::string> &decode_as = {});

/* Tuples per direction ([0] sent by the host, [1] received): from rows whose first field is
 * hci_h4.direction, the k-th values of the other fields, as numbers (hex with 0x, or decimal). */
using Tuples = std::vector<std::vector<unsigned long>>;
std::array<Tuples, 2> TsharkByDirection(const std::vector<TsharkRow> &rows);
/* The same from trace lines matching `pattern`, whose first group is the direction word
 * (`received_word` for what the host received) and whose other groups are numbers. */
std::array<Tuples, 2> TraceByDirection(const std::string &trace, const std::string &pattern,
                                       const std::string &received_word);

}  // namespace zivo::test

#endif
