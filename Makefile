# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: run test deps configure build page-deps page clean sanitize sanitize-asan sanitize-tsan fuzz

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The page tests drive Debian's Chromium with playwright-core, pinned by the committed lock file.
page-deps:
	@if [ -f frontend/tests/package-lock.json ]; then \
	  cd frontend/tests && npm ci --no-audit --no-fund --loglevel=error; \
	fi

# Builds frontend/main.js from the modules under frontend/src (commit the result with them).
page: page-deps
	node frontend/build.js

run: build
	./$(BUILD_DIR)/gui/tallomir-gui

test: build page-deps
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The core and gui unit suites under AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer,
# each in a build folder of its own.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
SANITIZER_CTEST = ctest -L unit --output-on-failure -j $(JOBS) --timeout 900
# What the ASan build builds and runs (a ctest name pattern): every unit suite unless narrowed by hand.
ASAN_TARGETS ?= tallomir_unit_tests
ASAN_TESTS ?= .

sanitize: sanitize-asan sanitize-tsan

sanitize-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja $(CMAKE_FLAGS) -DTALLOMIR_ASAN=ON
	cmake --build $(ASAN_DIR) -j $(JOBS) --target $(ASAN_TARGETS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:suppressions=$(CURDIR)/cmake/ubsan_suppressions.txt \
	  $(SANITIZER_CTEST) -R '$(ASAN_TESTS)'

sanitize-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja $(CMAKE_FLAGS) -DTALLOMIR_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target tallomir_unit_tests
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/cmake/tsan_suppressions.txt \
	  $(SANITIZER_CTEST)

# Builds the libFuzzer drivers with clang and runs each for FUZZ_SECONDS on its seed corpus (fuzz/corpus);
# inputs it finds go to $(FUZZ_DIR)/corpus, faults to $(FUZZ_DIR)/findings.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTALLOMIR_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target tallomir_fuzz_drivers
	bash fuzz/run_drivers.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
