/* A library that is not an FFGL plugin: one export and its own entry point,
   so that it links without any runtime, as a 64-bit and as a 32-bit DLL. */
__declspec(dllexport) int answer(void) { return 42; }

int __stdcall DllMainCRTStartup(void* module, unsigned reason, void* reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
  return 1;
}
