# zerezOdize Server. `make run` serves with the defaults, `make test` runs
# every test; both install what is missing first.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan

.PHONY: deps build asan run test test-release test-asan bench fuzz clean

deps:
	@scripts/install-deps

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release

$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZZ_SANITIZE=ON

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

run: build
	$(RELEASE)/zerezodize

test-release: build
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) -LE integration

test: test-release test-asan

# Benchmarks: figures and commands are in docs/benchmarks.md.
bench: build
	@scripts/install-deps --bench
	bench/front_door.py

clean:
	rm -rf build
