// A DLL that does nothing: the failure-policy test only needs to know
// whether the loader would take it from the probe's folder.
extern "C" __declspec(dllexport) int planted_probe() { return 1; }
