# zerezOdize Server. `make run` serves with the defaults, `make test` runs
# every test; both install what is missing first.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
FUZZ := build/fuzz
# libstdc++'s std::expected needs clang 16 or later (see cmake/clang_expected.cmake).
FUZZ_CXX ?= clang++-16
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 15

.PHONY: deps test-deps build asan run test test-release test-asan test-deploy install deb bench fuzz fuzz-build fuzz-smoke clean

deps:
	@scripts/install-deps

# What the tests need beyond the build: the browser, the packaging tools, nginx.
test-deps:
	@scripts/install-deps --test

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

test-release: build test-deps
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) -LE integration

# Then the fuzz smoke run, in a clang build of its own, and the package and
# proxy tests; sequenced after the suites so that a parallel make does not
# build two trees at once.
test: test-release test-asan
	$(MAKE) fuzz-smoke
	$(MAKE) test-deploy

# The program, its systemd unit, /etc/default settings and the deployment
# guide: `make install PREFIX=/usr DESTDIR=/tmp/stage`.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

# The Debian package, built in build/deb/ from a copy of the checkout
# (see docs/deploy.md); the .deb is left in build/deb/.
deb: test-deps
	JOBS=$(JOBS) packaging/build-deb

# Builds the package, installs, starts, removes and purges it, and puts it
# behind nginx with TLS (tests/deploy/run.sh; root for the package part).
test-deploy: build test-deps
	tests/deploy/run.sh

# libFuzzer programs (fuzz/), built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer; figures and findings are in docs/reliability.md.
$(FUZZ)/build.ninja: | deps
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DZZ_FUZZ=ON -DZZ_TESTS=OFF

fuzz-build: deps $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers

# Every target for FUZZ_SECONDS each, after its kept inputs.
fuzz: fuzz-build
	FUZZ_BUILD=$(FUZZ) fuzz/run.sh $(FUZZ_SECONDS)

# Every kept input, then a short run of each target.
fuzz-smoke: fuzz-build
	FUZZ_BUILD=$(FUZZ) fuzz/run.sh $(FUZZ_SMOKE_SECONDS)

# Benchmarks: figures and commands are in docs/benchmarks.md.
bench: build
	@scripts/install-deps --bench
	bench/front_door.py

# Load and slow-client test of the real binary (a few minutes: the first
# scan probes every song); figures and commands are in docs/reliability.md.
.PHONY: load
load: build
	@scripts/install-deps --bench
	bench/load.py

clean:
	rm -rf build
