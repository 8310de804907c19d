# Entry points for people and CI. Each target installs what is missing first,
# so a fresh Debian 12 machine needs nothing but `make` (run as root).
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc)

.PHONY: all deps configure build tool test test-normal test-sanitize example bench clean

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

test: test-normal test-sanitize

example: tool
	bash examples/stitch-examples.sh $(BUILD)/kavru-stitcher

# Optimised build of its own; prints the image time against its signatures
# and hash, and the peak memory of one tool run.
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKAVRU_BENCH=ON
	cmake --build build-bench -j$(JOBS) --target kavru_bench kavru-stitcher
	build-bench/bench/kavru_bench

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-bench
