# Two commands: `make run` builds and starts the program, `make test` runs every test.
# Both install what is missing first (Debian packages, the page's npm packages).
BUILD   ?= build
JOBS    ?= $(shell nproc)
# The app-level tests each run their own X server, D-Bus and tray host: a few at a time is plenty.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 4 ] && n=4; echo $$n)
WERROR  := $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: run test test-sanitizers package deps deps-build page build fuzz clean

run: deps-build page build
	./$(BUILD)/colima-vindle

test: deps page build
	ctest --test-dir $(BUILD) --output-on-failure --timeout 900 -j $(TEST_JOBS)

# The backend's unit and integration suites under ASan+UBSan (build-asan/) and TSan (build-tsan/).
test-sanitizers: deps page
	JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS) bash scripts/test-sanitizers.sh

# The Debian package: $(BUILD)/colima-vindle_<version>_<arch>.deb.
package: deps-build page build
	cmake --build $(BUILD) --target package

deps:
	bash scripts/install-deps.sh

deps-build:
	bash scripts/install-deps.sh --build-only

page:
	bash scripts/build-page.sh

build:
	cmake -S . -B $(BUILD) -G Ninja -DVINDLE_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# libFuzzer targets (clang): `make fuzz` builds them into build-fuzz/, `scripts/fuzz.sh NAME SECONDS` runs one.
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVINDLE_FUZZ=ON -DVINDLE_TESTS=OFF -DVINDLE_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target vindle_fuzzers

clean:
	rm -rf $(BUILD) build-fuzz build-asan build-tsan page/dist
