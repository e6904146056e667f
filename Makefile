# Thin wrapper around CMake. `make demo` and `make test` set up a fresh machine first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap build demo test test-release test-asan bench instructions redteam fresh-check clean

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

test: test-release test-asan test-fuzz test-tsan

test-release: bootstrap
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release -j $(JOBS)
	rm -f $(BUILD)/release/pytest.log
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)
	@# pytest's result line, from the ctest test `python` that ran it.
	@if [ -f $(BUILD)/release/pytest.log ]; then tail -n 1 $(BUILD)/release/pytest.log; fi

# The checking builds compile eight sources to a unit and keep line tables only,
# which is all a sanitizer report needs: they build in a third of the time.
CHECK_FLAGS = -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8

test-asan: bootstrap
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
		-DNIMBREL_WERROR=ON -DNIMBREL_SANITIZE=ON $(CHECK_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# Micro-benchmarks and the run against the copy floor; writes bench/RESULTS.md.
bench:
	BUILD=$(BUILD) bench/run.sh

# Instructions per input byte under callgrind, per corpus shape (bench/instructions.sh).
instructions:
	BUILD=$(BUILD) bench/instructions.sh

# The red-team corpus with its ground truth, scored for the default run and the
# profile (bench/redteam/run.sh); the tables go to standard output, and with
# RESULTS=bench/RESULTS.md the comparison into its section there.
redteam: bootstrap
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)/release -j $(JOBS) --target nimbrel
	BUILD=$(BUILD) bench/redteam/run.sh $(if $(RESULTS),--results $(RESULTS))

# libFuzzer targets (clang, ASan, UBSan), side by side. `make fuzz` runs them for
# FUZZ_SECONDS; `make test-fuzz` replays the saved regressions and runs them for 30 seconds.
FUZZ_SECONDS ?= 300
.PHONY: fuzz test-fuzz test-tsan
fuzz test-fuzz:
	@scripts/bootstrap.sh --fuzz
	cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DNIMBREL_FUZZ=ON -DNIMBREL_TESTS=OFF $(CHECK_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzz_targets
	fuzz/run.sh $(BUILD)/fuzz $(if $(filter test-fuzz,$@),30,$(FUZZ_SECONDS))

# Every test that a ThreadSanitizer build registers (CMakeLists.txt picks the suites
# that start threads); any report ends the process with status 66 and fails its test.
test-tsan: bootstrap
	cmake -S . -B $(BUILD)/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DNIMBREL_WERROR=ON -DNIMBREL_TSAN=ON \
		$(CHECK_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD)/tsan -j $(JOBS)
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
		ctest --output-on-failure -j $(JOBS) --no-tests=error

# The proof that a new machine passes `make demo` and `make test`: a minimal Debian 12
# root, a clone of the committed HEAD (not the work tree), both commands in it as root.
# Needs root and mmdebstrap, and takes a while; not part of `make test`.
# CORPUS=DIR runs the tests on the public sample corpus too.
fresh-check:
	JOBS=$(JOBS) scripts/fresh-check.sh "$(CURDIR)" $(CORPUS)

clean:
	rm -rf $(BUILD)
