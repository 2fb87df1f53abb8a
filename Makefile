# folian: `make run` and `make test` do everything on a fresh Debian 12 machine.

DIR ?= $(CURDIR)/docs
ARGS ?=
PREFIX ?= /usr/local
JOBS ?= 2

BUILD := build
BUILD_TEST := build-test

.PHONY: all deps build build-test run test unit-test js-test e2e-test install clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

$(BUILD_TEST)/build.ninja:
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFOLIAN_SANITIZE=ON -DFOLIAN_TESTS=ON

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-test: deps $(BUILD_TEST)/build.ninja
	cmake --build $(BUILD_TEST) -j $(JOBS)

run: build
	cd "$(DIR)" && "$(CURDIR)/$(BUILD)/folian" $(ARGS)

# Runs every suite even when one fails, prints a summary, and fails on any failure.
test: build-test
	@scripts/run-tests $(BUILD_TEST)

unit-test: build-test
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(BUILD_TEST)
