# The two commands of README.md. Both install what they need first.
RELEASE_DIR := build/release
TEST_DIR    := build/test
ASAN_DIR    := build/asan
TSAN_DIR    := build/tsan
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test deps format-check check-layering check-sanitize check-tsan fuzz screenshots

deps:
	@./scripts/install-deps

run: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVB_BUILD_TESTS=OFF -DVB_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_DIR) --target vellumbright -j $(JOBS)
	@./scripts/run-app $(RELEASE_DIR)/src/shell/vellumbright

# Tests build without optimisation or debug information: CI compiles everything from scratch on two cores, and
# nothing in a test depends on speed (benchmarks are measured from an optimised build, see README).
# `make test` also builds the benchmarks (unoptimised, not run), so a change that breaks one is seen; add
# CMAKE_FLAGS=-DVB_BUILD_BENCH=OFF to leave them out.
test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g0" "-DCMAKE_C_FLAGS_DEBUG=-O0 -g0" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Every git-tracked *.cpp and *.h against the root .clang-format (clang-format-14); lists the files that differ and
# fails. Needs only clang-format and git, so CI runs it first, before installing and building the rest.
format-check:
	@./scripts/install-deps format
	@./scripts/format-check

# Every include in src/ and every library's dependencies against the table of which module may use which
# (scripts/layering.txt); names each include or link that breaks it and fails. Needs only python3, so CI runs it
# right after the format check.
check-layering:
	@./scripts/install-deps format
	@./scripts/check-layering

# Pictures of every screen the window tests visit (the tests labelled "screenshots"), as PNG files in
# build/screenshots/.
SCREENSHOT_DIR := $(CURDIR)/build/screenshots
screenshots: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g0" "-DCMAKE_C_FLAGS_DEBUG=-O0 -g0" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@mkdir -p $(SCREENSHOT_DIR)
	@cd $(TEST_DIR) && VB_SCREENSHOT_DIR=$(SCREENSHOT_DIR) ctest --output-on-failure -j $(JOBS) --timeout 600 -L screenshots
	@echo "Screenshots in $(SCREENSHOT_DIR):" && find $(SCREENSHOT_DIR) -name '*.png' | sort

# Every test (the window's and the real program's included) built with AddressSanitizer and
# UndefinedBehaviorSanitizer, run through CTest. Findings in the third-party libraries we cannot change are listed in
# scripts/sanitizers/.
SANITIZER_DIR := $(CURDIR)/scripts/sanitizers
check-sanitize: deps
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DVB_SANITIZE=address -DVB_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	  LSAN_OPTIONS=suppressions=$(SANITIZER_DIR)/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(SANITIZER_DIR)/ubsan.supp \
	  ctest --output-on-failure -j $(JOBS) --timeout 1200

# The serial and concurrent queues, the store, the vector tables and the window's threaded parts (the folder walk,
# the PDF check, replies streaming into the transcript) under ThreadSanitizer: the tests labelled "tsan".
TSAN_TESTS := dispatch_test store_core_test store_ingestion_test vectordb_test ui_intake_test ui_pdf_viewer_test \
              ui_chat_stream_test
check-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DVB_SANITIZE=thread -DVB_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(SANITIZER_DIR)/tsan.supp \
	  ctest --output-on-failure -j $(JOBS) --timeout 1200 -L tsan

# Every fuzz target for FUZZ_SECONDS each (clang, libFuzzer); see scripts/fuzz.
FUZZ_SECONDS ?= 600
fuzz:
	@./scripts/install-deps fuzz
	@./scripts/fuzz $(FUZZ_SECONDS)
