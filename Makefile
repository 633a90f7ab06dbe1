# Drives CMake. `make` builds, `make run` starts the interpreter, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR ?= OFF
SANITIZE ?=
CMAKE_FLAGS ?=

.PHONY: all build run test deps clean

all: build

# Configuring again each time is cheap and keeps WERROR and SANITIZE what was asked for.
build:
	cmake -S . -B $(BUILD) -DOSTREL_WERROR=$(WERROR) -DOSTREL_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@sh tools/deps.sh

run: deps build
	./$(BUILD)/ostrel

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
