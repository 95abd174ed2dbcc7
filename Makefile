# The README's two commands: `make run` and `make test`. `make bench` runs the benchmarks.
.PHONY: run test test-stages test-dev-release test-dev test-asan test-tsan test-fuzz test-release \
        build-dev build-asan build-tsan build-release format format-check bench package clean

JOBS ?= $(shell nproc)

run:
	scripts/install-deps run
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	./build/release/src/control-panel

# Every test, in stages that run at the same time: the formatting check; the debug build and
# every test; the whole suite again under ASan+UBSan; the concurrency tests under TSan; the
# end-to-end start-up tests against the release binary (the one `make run` builds); and each fuzz
# target over its committed inputs, then all targets fuzzed at once for FUZZ_SECONDS each. The
# builds share the machine: each gets a part of JOBS (*_JOBS below), at least one job, and the two
# longest stages (the debug suite with its package builds, and ASan) at least two, so that on a
# machine of few cores the stage still building when the others are done keeps every core busy.
# Each stage's output is printed whole when it ends.
FUZZ_SECONDS ?= 30
# $(call STAGE_JOBS,<divisor>,<minimum>)
STAGE_JOBS = $(shell j=$$(( $(JOBS) / $(1) )); [ $$j -ge $(2) ] || j=$(2); echo $$j)
test:
	scripts/install-deps test
	$(MAKE) --no-print-directory -j 6 --output-sync=target test-stages \
	  DEV_JOBS=$(call STAGE_JOBS,3,2) ASAN_JOBS=$(call STAGE_JOBS,3,2) TSAN_JOBS=$(call STAGE_JOBS,3,1) \
	  RELEASE_JOBS=$(call STAGE_JOBS,5,1) FUZZ_BUILD_JOBS=$(call STAGE_JOBS,5,1)

test-stages: format-check test-asan test-tsan test-fuzz test-dev-release

# The debug suite and then its start-up tests against the release binary: one ctest at a time in
# the debug build's directory.
test-dev-release: build-dev build-release
	$(MAKE) --no-print-directory -j 1 test-dev test-release

DEV_JOBS ?= $(JOBS)
ASAN_JOBS ?= $(JOBS)
TSAN_JOBS ?= $(JOBS)
RELEASE_JOBS ?= $(JOBS)
FUZZ_BUILD_JOBS ?= $(JOBS)

build-dev:
	cmake --preset dev
	cmake --build --preset dev -j $(DEV_JOBS)

build-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(ASAN_JOBS)

build-tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j $(TSAN_JOBS)

build-release:
	cmake --preset release
	cmake --build --preset release -j $(RELEASE_JOBS)

test-dev: build-dev
	ctest --preset dev -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS) -L concurrency

# The start-up tests of the debug build's suite, run against the release binary.
test-release: build-dev build-release
	PANEL_E2E_CONTROL_PANEL=$(CURDIR)/build/release/src/control-panel \
	  ctest --preset dev -j $(JOBS) -R '^e2e_startup'

test-fuzz:
	FUZZ_BUILD_JOBS=$(FUZZ_BUILD_JOBS) scripts/run-fuzz $(FUZZ_SECONDS)

# The Debian packages, in build/package: control-panel_<version>_<arch>.deb (the program and its
# desktop entry), libpanel-platform0_<version>_<arch>.deb (the shared library) and
# libpanel-platform-dev_<version>_<arch>.deb (headers, archives, the .so link, CMake and
# pkg-config files), then Debian's own check of the three. Where the source is not a git checkout,
# PANEL_GITCOMMIT=<40 hex digits> gives the revision (taken from the environment, where make puts
# a command-line variable, so the shell sees it only quoted; set afresh each time, so a value
# given once is not kept by the build directory).
package:
	scripts/install-deps package
	cmake --preset package "-DPANEL_GITCOMMIT=$${PANEL_GITCOMMIT:-}"
	cmake --build --preset package -j $(JOBS)
	cpack --preset package
	lintian --fail-on error build/package/control-panel_*.deb build/package/libpanel-platform0_*.deb \
	  build/package/libpanel-platform-dev_*.deb

bench:
	scripts/install-deps bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	scripts/run-bench

format:
	find src platform tests bench fuzz \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -print0 | \
	  xargs -0 clang-format -i

format-check:
	scripts/check-format

clean:
	rm -rf build
