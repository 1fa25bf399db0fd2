# Two commands do all set-up: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test bench clean demo screenshots package

deps:
	scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/brimtalk

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

# A .deb and an .rpm of the installed tree (cmake/package.cmake), written to $(BUILD)/.
package: build
	cmake --build $(BUILD) --target package

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bench/run-all $(BUILD)

# The app in development mode against the tenant fixture seeded with a demo company.
demo: build
	BRIMTALK_BINARY_DIR=$(abspath $(BUILD)) node scripts/demo.mjs

# Every page and window of the real app under Xvfb against the same seed: build/screenshots/*.png.
screenshots: build
	xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" dbus-run-session -- \
	  env NO_AT_BRIDGE=1 BRIMTALK_BINARY_DIR=$(abspath $(BUILD)) node tests/screenshots/run.mjs $(SHOTS)

clean:
	rm -rf $(BUILD)
