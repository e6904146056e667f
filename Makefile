# Thin wrapper around CMake. `make demo` and `make test` set up a fresh machine first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap build demo test test-release test-asan bench clean

all: build

bootstrap:
	@scripts/bootstrap.sh

build: bootstrap
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release -j $(JOBS)

demo: build
	@echo "--- examples/adt_a01.hl7, de-identified with -salt demo:"
	$(BUILD)/release/nimbrel -salt demo - < examples/adt_a01.hl7 | tr '\r' '\n'
	@echo "--- examples/oru_r01.hl7, de-identified with -salt demo:"
	$(BUILD)/release/nimbrel -salt demo - < examples/oru_r01.hl7 | tr '\r' '\n'

test: test-release test-asan

test-release: bootstrap
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release -j $(JOBS)
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)

test-asan: bootstrap
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBREL_WERROR=ON -DNIMBREL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
