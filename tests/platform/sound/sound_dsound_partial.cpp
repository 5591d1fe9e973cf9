// A stand-in sound library with only the two enumeration entry points, each listing fixed
// devices: what the DirectSound back end must make of a library that lacks the others.
#include <windows.h>

namespace {

using Callback = BOOL(CALLBACK*)(GUID*, const char*, const char*, void*);

GUID MakeGuid(unsigned char first) {
  GUID guid{};
  guid.Data1 = first;
  guid.Data4[7] = first;
  return guid;
}

}  // namespace

// The default device (no GUID) first, as the system's library lists it, then A and B.
extern "C" __declspec(dllexport) HRESULT WINAPI
    DirectSoundEnumerateA(Callback callback, void* context) {
  GUID a = MakeGuid(0xA);
  GUID b = MakeGuid(0xB);
  if (callback(nullptr, "Primary", "", context) && callback(&a, "Output A", "a.drv", context)) {
    callback(&b, "Output B", "b.drv", context);
  }
  return 0;
}

// A device with a GUID, then the default one.
extern "C" __declspec(dllexport) HRESULT WINAPI
    DirectSoundCaptureEnumerateA(Callback callback, void* context) {
  GUID c = MakeGuid(0xC);
  if (callback(&c, "Input C", "c.drv", context)) callback(nullptr, "Primary capture", "", context);
  return 0;
}
