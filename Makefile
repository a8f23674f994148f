# The two entry points: `make run` builds and starts the program, `make test` builds and
# runs every test. Both install what they need first (`make run` only what building and
# running need; `make test` adds the test stack).
BUILD_DIR ?= build
# One clang tree builds both the sanitizer suites and the fuzz targets: every object has
# ASan+UBSan and the fuzzer's coverage, the fuzz targets alone link libFuzzer.
ASAN_DIR ?= build-asan
FUZZ_DIR ?= $(ASAN_DIR)
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16
# The suites the sanitizer build leaves out: they drive a browser, an X server or Node,
# whose own code the sanitizers would only slow down, or check the user's build (once is
# enough).
ASAN_EXCLUDE_LABELS ?= browser|desktop|web|build
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# What the instrumented tree builds for `make test`: the C++ suites with the programs they
# start, and the fuzz targets.
ASAN_TARGETS = palimar_cxx_tests palimar_fuzz

# The instrumented tree: clang, sanitizers and fuzzer coverage on every object, and each
# test program registered whole (all its cases in one process, programs in parallel).
define configure_instrumented
	cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DBUILD_TESTING=ON -DPALIMAR_FUZZ=ON -DPALIMAR_TESTS_WHOLE=ON
endef

.NOTPARALLEL:
.PHONY: deps deps-test configure configure-test configure-asan build run test test-main \
        test-asan test-fuzz-corpus fuzz-build fuzz bench install clean

deps:
	./scripts/deps.sh

deps-test:
	./scripts/deps.sh --test

# A user's configuration: no test programs, no GoogleTest, warnings are not errors.
configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target norvane

run: build
	./$(BUILD_DIR)/norvane

# Installs into CMAKE_INSTALL_PREFIX (default /usr/local; `make install PREFIX=...`).
install: build
	cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

configure-test: deps-test
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DBUILD_TESTING=ON -DPALIMAR_WERROR=ON

configure-asan: deps-test
	$(call configure_instrumented,$(ASAN_DIR))

# Every suite, then the C++ suites again under ASan+UBSan (each program whole, in one
# process), then each fuzz target over its seed corpus. The instrumented tree compiles
# while the first suites run, which leave most cores idle (scripts/alongside.sh).
test: configure-test configure-asan
	cmake --build $(BUILD_DIR) -j $(JOBS)
	# The benchmarks are not run here, only built, so they cannot fall behind the code.
	cmake --build $(BUILD_DIR) -j $(JOBS) --target palimar_bench
	./scripts/alongside.sh $(ASAN_DIR)/make-test-build.log \
	  'cmake --build $(ASAN_DIR) -j $(JOBS) --target $(ASAN_TARGETS)' \
	  ./scripts/ctest_failures.sh $(BUILD_DIR) --output-on-failure -j $(JOBS)
	$(ASAN_ENV) ./scripts/ctest_failures.sh $(ASAN_DIR) --output-on-failure -j $(JOBS) \
	  -LE '$(ASAN_EXCLUDE_LABELS)'

# The stages one at a time.
test-main: configure-test
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target palimar_bench
	./scripts/ctest_failures.sh $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-asan: configure-asan
	cmake --build $(ASAN_DIR) -j $(JOBS) --target palimar_cxx_tests
	$(ASAN_ENV) ./scripts/ctest_failures.sh $(ASAN_DIR) --output-on-failure -j $(JOBS) \
	  -LE '$(ASAN_EXCLUDE_LABELS)' -E '^fuzz_corpus_'

fuzz-build: deps-test
	$(call configure_instrumented,$(FUZZ_DIR))
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target palimar_fuzz

test-fuzz-corpus: fuzz-build
	ctest --test-dir $(FUZZ_DIR) --output-on-failure -j $(JOBS) -R '^fuzz_corpus_'

# Each fuzz target for FUZZ_SECONDS (FUZZ_TARGETS="json ledger_line" picks some).
fuzz: fuzz-build
	./scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS) $(FUZZ_TARGETS)

bench: configure-test
	cmake --build $(BUILD_DIR) -j $(JOBS) --target palimar_bench palimar-uihost palimar_find_files palimar-desktop-test
	./$(BUILD_DIR)/bench/palimar_bench
	bash bench/desktop_bench.sh $(BUILD_DIR)/palimar-desktop-test
	bash bench/usage_vs_ccusage.sh $(BUILD_DIR)
	bash bench/project_files_vs_find.sh $(BUILD_DIR)
	cd web && node bench/markdown-vs-markdown-it.mjs

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) build-fuzz
