// Owners of Windows resources: the destructor releases, so every failure
// path releases by leaving scope. Results of the release calls are ignored,
// and a release never changes the thread's last-error value, so code may
// read GetLastError() after an owner has let go of something.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace host::win {

// One owner for every kind of resource; Traits says what "none" is, which
// values count as none, and how to let go of one:
//   using Value = ...;
//   static Value none() noexcept;
//   static bool valid(Value) noexcept;
//   static void release(Value) noexcept;
template <class Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() noexcept = default;
  explicit UniqueResource(Value value) noexcept : value_(value) {}
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  Value get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return Traits::valid(value_); }
  // Gives the value up without releasing it.
  Value release() noexcept { return std::exchange(value_, Traits::none()); }
  // Releases what is held, if anything, and takes `value`.
  void reset(Value value = Traits::none()) noexcept {
    const Value old = std::exchange(value_, value);
    if (!Traits::valid(old)) return;
    const DWORD saved = ::GetLastError();
    Traits::release(old);
    ::SetLastError(saved);
  }
  // For the out-parameter of a call that creates the resource.
  Value* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Value value_ = Traits::none();
};

// A kernel handle; both null and INVALID_HANDLE_VALUE mean "none".
struct HandleTraits {
  using Value = HANDLE;
  static Value none() noexcept { return nullptr; }
  static bool valid(Value h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void release(Value h) noexcept { ::CloseHandle(h); }
};
using UniqueHandle = UniqueResource<HandleTraits>;

// An open registry key.
struct HkeyTraits {
  using Value = HKEY;
  static Value none() noexcept { return nullptr; }
  static bool valid(Value key) noexcept { return key != nullptr; }
  static void release(Value key) noexcept { ::RegCloseKey(key); }
};
using UniqueHkey = UniqueResource<HkeyTraits>;

// Memory the system allocated for the caller with LocalAlloc.
template <class T>
struct HlocalTraits {
  using Value = T;
  static Value none() noexcept { return nullptr; }
  static bool valid(Value p) noexcept { return p != nullptr; }
  static void release(Value p) noexcept { ::LocalFree(reinterpret_cast<HLOCAL>(p)); }
};
template <class T>
using UniqueHlocal = UniqueResource<HlocalTraits<T>>;

// A process-thread attribute list, initialized, in memory from the process
// heap: deleted, then freed.
struct AttributeListTraits {
  using Value = LPPROC_THREAD_ATTRIBUTE_LIST;
  static Value none() noexcept { return nullptr; }
  static bool valid(Value list) noexcept { return list != nullptr; }
  static void release(Value list) noexcept {
    ::DeleteProcThreadAttributeList(list);
    ::HeapFree(::GetProcessHeap(), 0, list);
  }
};
using UniqueAttributeList = UniqueResource<AttributeListTraits>;

// Windows' wide strings are the host's char16_t strings.
inline const wchar_t* wide(const std::u16string& s) noexcept { return reinterpret_cast<const wchar_t*>(s.c_str()); }

}  // namespace host::win
