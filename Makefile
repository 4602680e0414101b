# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: run test deps configure build page-deps clean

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

run: build
	./$(BUILD_DIR)/gui/tallomir-gui

test: build page-deps
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

clean:
	rm -rf $(BUILD_DIR)
