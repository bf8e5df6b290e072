# make run   - install what is missing, build, start Talvine here (ARGS="...")
# make test  - install what is missing, build, run every test
# make build - build only;  make bench - run the benchmarks;  make fuzz - fuzz targets
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: all deps build run test bench fuzz clean

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/src/app/talvine $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

fuzz: deps
	./tests/fuzz/build_fuzz_targets.sh . fuzz-build $(JOBS)
	@echo "Fuzz targets are in fuzz-build/fuzz/; see fuzz/README.md"

clean:
	rm -rf $(BUILD) fuzz-build
