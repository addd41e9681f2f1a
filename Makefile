# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: deps configure build test run bench build-cost clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	$(BUILD)/app/radidev-pos

bench: build
	$(BUILD)/bench/store_bench

# What a clean build costs, in CPU seconds per target and file (scripts/build-cost).
build-cost: deps
	scripts/build-cost -j $(JOBS)

clean:
	rm -rf $(BUILD)
