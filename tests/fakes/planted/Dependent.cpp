// A library that loads only where its dependency lies beside it.
extern "C" int PlantedDependency();
extern "C" int PlantedDependent() { return PlantedDependency() + 1; }
