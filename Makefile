# Two commands: `make run` builds and starts the program, `make test` runs every test.
# Both install what is missing first (Debian packages, the page's npm packages).
BUILD   ?= build
JOBS    ?= $(shell nproc)
# The app-level tests each run their own X server, D-Bus and tray host: a few at a time is plenty.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 4 ] && n=4; echo $$n)
WERROR  := $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=
CONFIGURE := -G Ninja -DVINDLE_WERROR=$(WERROR) $(CMAKE_FLAGS)

.PHONY: run test test-sanitizers test-fuzz package deps deps-build page configure build fuzz clean

# Only the program: the suites, benchmarks and probes are built by `make build` and `make test`.
run: deps-build page configure
	cmake --build $(BUILD) -j $(JOBS) --target colima-vindle
	exec ./$(BUILD)/colima-vindle

test: deps page build
	ctest --test-dir $(BUILD) --output-on-failure --timeout 900 -j $(TEST_JOBS)

# The backend's unit and integration suites under ASan+UBSan (build-asan/) and TSan (build-tsan/).
test-sanitizers: deps page
	JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS) bash scripts/test-sanitizers.sh

# Every fuzz target for a few seconds on its seeds: they build, and the seeds find nothing.
FUZZ_SECONDS ?= 5
test-fuzz: fuzz
	bash scripts/fuzz-all.sh $(FUZZ_SECONDS)

# The Debian package: $(BUILD)/colima-vindle_<version>_<arch>.deb, of the program alone (cpack
# itself, as the `package` target would build everything first).
package: deps-build page configure
	cmake --build $(BUILD) -j $(JOBS) --target colima-vindle
	cd $(BUILD) && cpack --config CPackConfig.cmake

deps:
	bash scripts/install-deps.sh

deps-build:
	bash scripts/install-deps.sh --build-only

page:
	bash scripts/build-page.sh

# A configured tree reconfigures itself when a CMake file changes; cmake runs here only for a new
# tree or other options.
configure:
	@if [ ! -f $(BUILD)/build.ninja ] || [ "$$(cat $(BUILD)/.make-options 2>/dev/null)" != '$(CONFIGURE)' ]; then \
	  cmake -S . -B $(BUILD) $(CONFIGURE) && echo '$(CONFIGURE)' > $(BUILD)/.make-options; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# libFuzzer targets (clang): `make fuzz` builds them into build-fuzz/, `scripts/fuzz.sh NAME SECONDS` runs one.
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVINDLE_FUZZ=ON -DVINDLE_TESTS=OFF -DVINDLE_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target vindle_fuzzers

clean:
	rm -rf $(BUILD) build-fuzz build-asan build-tsan page/dist
