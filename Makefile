# The two commands of README.md. Both install what they need first.
RELEASE_DIR := build/release
TEST_DIR    := build/test
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test deps

deps:
	@./scripts/install-deps

run: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVB_BUILD_TESTS=OFF -DVB_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_DIR) --target vellumbright -j $(JOBS)
	@./scripts/run-app $(RELEASE_DIR)/src/shell/vellumbright

# Tests build without optimisation or debug information: CI compiles everything from scratch on two cores, and
# nothing in a test depends on speed (benchmarks are measured from an optimised build, see README).
test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g0" "-DCMAKE_C_FLAGS_DEBUG=-O0 -g0" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
