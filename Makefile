# Entry points for people and CI. Each target installs what is missing first,
# so a fresh Debian 12 machine needs nothing but `make` (run as root).
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
PAIRS      ?= 31
# Seconds each fuzz target runs under `make fuzz`.
FUZZ_TIME  ?= 60
FUZZ_TARGETS := $(notdir $(wildcard fuzz/corpus/*))

.PHONY: all deps configure build tool test test-normal test-sanitize test-fuzz fuzz-build fuzz example golden golden-update bench clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The tool alone, without the test programs.
tool: configure
	cmake --build $(BUILD) -j$(JOBS) --target kavru-stitcher

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKAVRU_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j$(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j$(JOBS)

# The fuzz targets: clang, libFuzzer, ASan+UBSan, no unit tests.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRU_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j$(JOBS)

# Each fuzz target once over its committed seeds, and a check that no input
# keeps memory after it ends (fuzz/check-state.sh): seconds, no fuzzing.
test-fuzz: fuzz-build
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j$(JOBS)

test: test-normal test-sanitize test-fuzz

# Fuzzes each target for FUZZ_TIME seconds with leak detection on, and ends
# with one line per target: executions, crashes, peak memory and where a
# crash input is kept ($(FUZZ_BUILD)/artifacts). New inputs go to the build
# tree (the committed seeds are only read); libFuzzer's own output goes to
# $(FUZZ_BUILD)/fuzz-logs. Fails when a target crashed or libFuzzer had to
# switch leak detection off.
fuzz: fuzz-build
	bash fuzz/run-fuzz.sh $(FUZZ_BUILD) --seconds $(FUZZ_TIME) $(FUZZ_TARGETS)

example: tool
	bash examples/stitch-examples.sh $(BUILD)/kavru-stitcher

# Every example command and a set of failing runs against the transcripts in
# tests/golden: output hashes, messages and exit statuses. golden-update
# rewrites the transcripts from the current build; review its diff.
golden: tool
	bash tests/golden/golden.sh $(BUILD)/kavru-stitcher

golden-update: tool
	bash tests/golden/golden.sh $(BUILD)/kavru-stitcher --update

# Optimised build of its own; runs the tool on the signed example IFWI and
# the least work that image needs in turn, and prints the CPU-time ratio of
# the two against its goal, its range, the tool's peak memory and the load
# average before and after. Fails when the goal is missed on an idle machine.
# PAIRS: pairs measured (>= 15). BENCH_STATIC=ON measures the tool linked
# with its libraries static instead of the default shared build.
BENCH_STATIC ?= OFF
bench: deps
	test -f examples/grendavale/config-ifwi.txt || /usr/bin/python3 examples/grendavale/generate.py
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKAVRU_BENCH=ON -DKAVRU_STATIC_DEPS=$(BENCH_STATIC)
	cmake --build build-bench -j$(JOBS) --target kavru_bench
	build-bench/bench/kavru_bench $(PAIRS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) build-bench
