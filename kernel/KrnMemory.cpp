// Memory operations: tagged allocation with tracking, fill and copy.
#include <cstring>
#include <string>

#include "KrnState.h"

namespace {

// Tags are source paths such as L"Common/Ani"; ASCII is enough to show them.
std::string narrowTag(const wchar_t* source) {
  std::string tag;
  if (source == nullptr) return "?";
  for (const wchar_t* p = source; *p != 0 && tag.size() < 256; p++) {
    tag.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  }
  return tag;
}

void* allocate(uint32_t count, uint32_t elementSize, int32_t line, const wchar_t* source) {
  krn::Verdict v = krn::admit(kKrnOpAllocate);
  uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
  void* p = nullptr;
  // Sizes are 32-bit on every target: a product beyond that is refused.
  if (v == krn::kProceed && bytes <= UINT32_MAX && !krn::refusedBySize(bytes)) {
    p = krn::trackedAllocate(bytes, line, narrowTag(source).c_str());
  }
  krn::finish(kKrnOpAllocate, -1, static_cast<int64_t>(bytes), static_cast<int32_t>(elementSize),
              p != nullptr ? 1 : 0, bytes);
  return p;
}

}  // namespace

extern "C" {

void krnFillMemory(void* pointer, int32_t byte, uint32_t count) {
  if (pointer != nullptr && count > 0) std::memset(pointer, byte, count);
}

void krnCopyMemory(void* destination, const void* source, uint32_t count) {
  if (destination != nullptr && source != nullptr && count > 0) {
    std::memmove(destination, source, count);
  }
}

void* krnAllocate(uint32_t count, uint32_t elementSize, int32_t line, const wchar_t* sourceFile) {
  return allocate(count, elementSize, line, sourceFile);
}

void* krnAllocateAlt(uint32_t count, uint32_t elementSize, int32_t line,
                     const wchar_t* sourceFile) {
  return allocate(count, elementSize, line, sourceFile);
}

void krnFree(void* pointer, int32_t line, const wchar_t* sourceFile) {
  (void)line;
  (void)sourceFile;
  krn::trackedFree(pointer);
}

}  // extern "C"
