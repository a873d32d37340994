// The tags the filter's blocks carry in the kernel's allocation tracking:
// the entry points' own blocks, and those of the modules below them. Tests
// and leak reports name blocks by them, so their values stay as they are.
#ifndef QVF_BLOCKTAGS_H
#define QVF_BLOCKTAGS_H

constexpr const wchar_t* kSourceAni = L"Common/Ani";
constexpr const wchar_t* kSourceUtils = L"Common/Utils";
constexpr const wchar_t* kSourceFields = L"Common/FieldEditor";

#endif
