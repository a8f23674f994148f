# The two entry points: `make run` builds and starts the program, `make test`
# builds and runs every test. Both install what they need first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run bench clean

deps:
	./scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

run: build
	./$(BUILD_DIR)/norvane

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target palimar_bench
	./$(BUILD_DIR)/bench/palimar_bench

clean:
	rm -rf $(BUILD_DIR)
