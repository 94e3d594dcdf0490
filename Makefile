# zerezOdize Server. `make run` serves with the defaults, `make test` runs
# every test; both install what is missing first.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
FUZZ := build/fuzz
TSAN := build/tsan
CLANG_FORMAT ?= clang-format-14
CLANG_TIDY ?= clang-tidy-16
# libstdc++'s std::expected needs clang 16 or later (see cmake/clang_expected.cmake).
FUZZ_CXX ?= clang++-16
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 15

.PHONY: deps test-deps build asan tsan run test test-release test-asan test-tsan test-deploy install deb bench fuzz fuzz-build fuzz-smoke format format-check tidy clean

deps:
	@scripts/install-deps

# What the tests need beyond the build: the browser, the packaging tools, nginx.
test-deps:
	@scripts/install-deps --test

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release

# The trees that only the tests use treat warnings as errors; the release
# tree does not, so that `make run` with a newer compiler still builds.
$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZZ_SANITIZE=ON -DZZ_WERROR=ON

# ThreadSanitizer: -O1 with line tables only keeps its full compile short.
$(TSAN)/build.ninja:
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
	  -DZZ_TSAN=ON -DZZ_WERROR=ON

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

tsan: deps $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS)

run: build
	$(RELEASE)/zerezodize

test-release: build test-deps
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) -LE integration

# Unit and integration tests (the server they start is the TSan build too)
# under ThreadSanitizer, without the browser and client-library suites. Every
# report, from a test program or from a server it started, is written below
# $(TSAN)/reports and fails the target.
TSAN_REPORTS := $(CURDIR)/$(TSAN)/reports
test-tsan: tsan
	rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	TSAN_OPTIONS="log_path=$(TSAN_REPORTS)/report second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -E '^(subsonic_client|web_client)$$'
	@if [ -n "$$(ls -A $(TSAN_REPORTS))" ]; then cat $(TSAN_REPORTS)/*; \
	  echo "test-tsan: ThreadSanitizer reports above" >&2; exit 1; fi

# clang-format 14 over every tracked C++ file; `make format` rewrites them.
format:
	git ls-files -z -- '*.cpp' '*.h' | xargs -0 $(CLANG_FORMAT) -i

format-check: test-deps
	git ls-files -z -- '*.cpp' '*.h' | xargs -0 $(CLANG_FORMAT) --dry-run --Werror

# clang-tidy (.clang-tidy) over the sources in src/, with the release tree's
# compile database (written by g++: clang 16 spells the standard c++2b, and
# reads libstdc++'s <expected> only with the concepts macro raised, as in
# cmake/clang_expected.cmake).
tidy: test-deps $(RELEASE)/build.ninja
	run-clang-tidy-16 -quiet -p $(RELEASE) -j $(JOBS) -clang-tidy-binary $(CLANG_TIDY) \
	  -extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L \
	  '$(CURDIR)/src/.*\.cpp$$'

# Then the fuzz smoke run, in a clang build of its own, and the package and
# proxy tests; sequenced after the suites so that a parallel make does not
# build two trees at once.
test: format-check test-release test-asan
	$(MAKE) test-tsan
	$(MAKE) tidy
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
