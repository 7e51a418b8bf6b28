// The library that Dependent.so needs, found beside it ($ORIGIN).
extern "C" int PlantedDependency() { return 7; }
