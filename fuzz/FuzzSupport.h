// What every harness adds to the test-support library: the input split into
// a request block and the file, and the aborts that libFuzzer reports as a
// crash.
//
// An input is kParamBytes of request parameters (zero-padded when shorter)
// followed by the file's bytes.
#ifndef QVF_FUZZ_FUZZSUPPORT_H
#define QVF_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "AniBuilder.h"
#include "AniCheck.h"
#include "Files.h"
#include "KernelLog.h"
#include "RecordingHost.h"

constexpr size_t kParamBytes = 16;

struct FuzzInput {
  uint8_t p[kParamBytes];
  Bytes file;
};
FuzzInput splitInput(const uint8_t* data, size_t size);
Bytes joinInput(const uint8_t* params, const Bytes& file);
// The file's first four bytes made those of a static cursor's directory
// (reserved 0, type 2), its count left as the input has it: any input then
// reaches the static path of a kPageArgb read.
inline void makeStaticHead(Bytes* file) {
  const uint8_t head[4] = {0, 0, 2, 0};
  for (size_t i = 0; i < 4 && i < file->size(); i++) (*file)[i] = head[i];
}

inline int32_t s8(uint8_t b) { return static_cast<int8_t>(b); }
inline uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
inline int32_t le32s(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Reports a broken invariant and aborts, so libFuzzer keeps the input.
[[noreturn]] void fuzzFail(const char* harness, const std::string& what);
// Aborts unless no tagged block is live and no handle is open.
void requireClean(const char* harness);
// Aborts when a single block since the last reset was larger than the input
// justifies: the file's own bytes, a fixed allowance (a row buffer of the
// widest image the load takes, headers, tables), and hostBytes, what the
// host's own choices (its bitmap's size, the read-ahead size) ask for.
void requireBlocksWithin(const char* harness, size_t fileBytes, uint64_t hostBytes);
// Aborts unless the file at path passes the editors' own layout check.
void requireEditable(const char* harness, const std::string& path);
// Aborts unless the file's RIFF and frame-list sizes reach its end, by the
// test-support library's own walk: the editors' layout check takes stale
// sizes, and inputs laid out otherwise than checkStructure wants are held
// to this much all the same.
void requireContainerSizes(const char* harness, const Bytes& file);

#endif
