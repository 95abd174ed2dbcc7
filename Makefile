# The README's two commands: `make run` and `make test`. `make bench` runs the benchmarks.
.PHONY: run test test-dev test-asan test-tsan test-fuzz bench format clean

JOBS ?= $(shell nproc)

run:
	scripts/install-deps run
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	./build/release/src/control-panel

# Every test: the debug build, the whole suite again under ASan+UBSan, the concurrency tests
# under TSan, and each fuzz target over its corpus and then for FUZZ_SECONDS.
FUZZ_SECONDS ?= 30
test:
	scripts/install-deps test
	$(MAKE) test-dev
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-fuzz

test-fuzz:
	scripts/run-fuzz $(FUZZ_SECONDS)

test-dev:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

test-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) -L concurrency

bench:
	scripts/install-deps bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	scripts/run-bench

format:
	find src platform tests bench fuzz -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
