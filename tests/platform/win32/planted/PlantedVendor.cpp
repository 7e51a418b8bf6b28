// A vendor library that needs its helper DLL (qalplantedhelper.dll), as many
// vendors ship one beside their library.
extern "C" __declspec(dllimport) int PlantedHelper();
extern "C" __declspec(dllexport) int PlantedVendor() { return PlantedHelper() + 1; }
