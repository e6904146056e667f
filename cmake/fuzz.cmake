# Fuzz targets (clang + libFuzzer).
