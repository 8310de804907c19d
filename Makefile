# SPDX-License-Identifier: Apache-2.0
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
# The package's Maintainer field, "Name <address>"; a distributor gives one.
# Kept in the build tree's cache once given.
MAINTAINER ?=
# The banner's build date and time: those of the changelog's latest entry, as
# dpkg-buildpackage does, so that the same source builds the same binary.
SOURCE_DATE_EPOCH ?= $(shell date -d "$$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -1)" +%s)
export SOURCE_DATE_EPOCH
# ON turns every compiler warning into an error (CI); users' builds keep OFF,
# so a newer compiler's new warning cannot stop them.
WERROR     ?= OFF

# Show what a user needs: no sub-make directory lines, no cmake status lines,
# no per-file progress of the build (warnings and errors still show).
MAKEFLAGS += --no-print-directory
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
CMAKE_CONFIGURE = cmake --log-level=WARNING -Wno-dev -DKAVRU_WERROR=$(WERROR)
QUIET_CONFIGURE = | sed -u -E '/^-- (Configuring done|Generating done|Build files have been written)/d'
QUIET_BUILD = | sed -u -E '/^(\[ *[0-9]+%\] )?(Building|Linking|Built target|Generating|Copying)|^Consolidate compiler generated dependencies|^Scanning dependencies/d'

.PHONY: all deps deps-tool deps-package configure build tool test test-normal test-sanitize test-fuzz fuzz-build fuzz example golden golden-update package bench clean

all: build

# What building and running the tool and stitching the examples need.
deps-tool:
	@bash scripts/install-deps.sh tool

# That, and what building the Debian package needs.
deps-package:
	@bash scripts/install-deps.sh package

# All that, and what the tests, the sanitizer and fuzz builds and the package
# check need.
deps:
	@bash scripts/install-deps.sh test

configure: deps-tool
	@echo "Configuring $(BUILD)/"
	@$(CMAKE_CONFIGURE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(if $(MAINTAINER),-DKAVRU_MAINTAINER="$(MAINTAINER)") $(QUIET_CONFIGURE)

build: configure
	@echo "Building the tool and the tests in $(BUILD)/"
	@cmake --build $(BUILD) -j$(JOBS) $(QUIET_BUILD)

# The tool and its compressed documents (what `cmake --install` installs),
# without the test programs.
tool: configure
	@echo "Building the tool and its documents in $(BUILD)/"
	@cmake --build $(BUILD) -j$(JOBS) --target kavru-stitcher kavru_docs $(QUIET_BUILD)

# The normal build's tests alone (the package check among them).
test-normal: deps build
	@ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j$(JOBS)

test-sanitize: deps
	@echo "Configuring $(SAN_BUILD)/ (AddressSanitizer and UndefinedBehaviorSanitizer)"
	@$(CMAKE_CONFIGURE) -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKAVRU_SANITIZE=ON $(QUIET_CONFIGURE)
	@echo "Building the tool and the tests in $(SAN_BUILD)/"
	@cmake --build $(SAN_BUILD) -j$(JOBS) $(QUIET_BUILD)
	@ctest --test-dir $(SAN_BUILD) --output-on-failure --no-tests=error -j$(JOBS)

# The fuzz targets: clang, libFuzzer, ASan+UBSan, no unit tests.
fuzz-build: deps
	@echo "Configuring $(FUZZ_BUILD)/ (clang, libFuzzer)"
	@$(CMAKE_CONFIGURE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRU_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(QUIET_CONFIGURE)
	@echo "Building the fuzz targets in $(FUZZ_BUILD)/"
	@cmake --build $(FUZZ_BUILD) -j$(JOBS) $(QUIET_BUILD)

# Each fuzz target once over its committed seeds, and a check that no input
# keeps memory after it ends (fuzz/check-state.sh): seconds, no fuzzing.
test-fuzz: fuzz-build
	@ctest --test-dir $(FUZZ_BUILD) --output-on-failure --no-tests=error -j$(JOBS)

test: test-normal test-sanitize test-fuzz

# Fuzzes each target for FUZZ_TIME seconds with leak detection on, and ends
# with one line per target: executions, crashes, peak memory and where a
# crash input is kept ($(FUZZ_BUILD)/artifacts). New inputs go to the build
# tree (the committed seeds are only read); libFuzzer's own output goes to
# $(FUZZ_BUILD)/fuzz-logs. Fails when a target crashed or libFuzzer had to
# switch leak detection off.
fuzz: fuzz-build
	@bash fuzz/run-fuzz.sh $(FUZZ_BUILD) --seconds $(FUZZ_TIME) $(FUZZ_TARGETS)

example: tool
	@bash examples/stitch-examples.sh $(BUILD)/kavru-stitcher

# Every example command and a set of failing runs against the transcripts in
# tests/golden: output hashes, messages and exit statuses. golden-update
# rewrites the transcripts from the current build; review its diff.
golden: tool
	bash tests/golden/golden.sh $(BUILD)/kavru-stitcher

golden-update: tool
	bash tests/golden/golden.sh $(BUILD)/kavru-stitcher --update

# The Debian package of the tool, its man pages and examples, in
# $(BUILD)/package/; builds no test program. MAINTAINER="Name <address>" sets
# its Maintainer field.
package: deps-package tool
	@grep -q '^KAVRU_MAINTAINER:STRING=.' $(BUILD)/CMakeCache.txt || \
	  echo "No MAINTAINER given: the Maintainer field names the authors' address, which takes no mail"
	@cd $(BUILD) && cpack -G DEB | sed -n 's/^CPack: - package: \(.*\) generated\.$$/\1/p'

# Optimised build of its own; runs the tool on the signed example IFWI and
# the least work that image needs in turn, and prints the CPU-time ratio of
# the two against its goal, its range, the tool's peak memory and the load
# average before and after. Fails when the goal is missed on an idle machine.
# PAIRS: pairs measured (>= 15). BENCH_STATIC=ON measures the tool linked
# with its libraries static instead of the default shared build.
BENCH_STATIC ?= OFF
bench: deps
	@test -f examples/grendavale/config-ifwi.txt || /usr/bin/python3 examples/grendavale/generate.py
	@echo "Configuring build-bench/ (Release)"
	@$(CMAKE_CONFIGURE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKAVRU_BENCH=ON \
	  -DKAVRU_STATIC_DEPS=$(BENCH_STATIC) $(QUIET_CONFIGURE)
	@echo "Building the tool and the benchmark in build-bench/"
	@cmake --build build-bench -j$(JOBS) --target kavru_bench $(QUIET_BUILD)
	@build-bench/bench/kavru_bench $(PAIRS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) build-bench
