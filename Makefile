# The front door. `make` builds build/quenderby; `make test` runs every test,
# then again under AddressSanitizer + UndefinedBehaviorSanitizer, then each
# fuzz target for a few seconds, and builds the kit's reference (`make docs`,
# Doxygen, warnings as errors); `make run` starts the door locally on a
# scratch copy of sample/; `make bench` runs the benchmarks; `make fuzz` runs
# the fuzz targets for FUZZ_SECONDS each.
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 4
CTEST_JOBS ?= $(JOBS)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all configure build check-includes test test-under-load test-plain test-asan fuzz fuzz-smoke fuzz-build run bench install install-strip deps-build deps-test clean

all: build

configure:
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build build -j $(JOBS) --target quenderby

deps-build:
	@scripts/deps.sh build

deps-test:
	@scripts/deps.sh test

# Every #include goes down the folders' order (ARCHITECTURE.md); ctest runs
# it too.
check-includes:
	@scripts/check_includes.sh

test: deps-test
	@$(MAKE) check-includes test-plain test-asan fuzz-smoke docs

test-plain: configure
	@cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(CTEST_JOBS)

# RUNS clean runs of the plain suite at once (clones of HEAD), beside
# 2 x nproc busy loops: the waits of the tests must hold under that load.
RUNS ?= 3
test-under-load:
	@scripts/test_under_load.sh $(RUNS)

test-asan:
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUENDERBY_SANITIZE=ON -DQUENDERBY_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j $(CTEST_JOBS)

fuzz-build:
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDERBY_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

fuzz-smoke: fuzz-build
	@scripts/run_fuzz.sh build-fuzz/fuzz $(FUZZ_SMOKE_SECONDS)

fuzz: fuzz-build
	@scripts/run_fuzz.sh build-fuzz/fuzz $(FUZZ_SECONDS)

run: deps-build
	@$(MAKE) build
	@scripts/make_run.sh

# The door (bin/), quenderby.1 (share/man/man1/), the sample data
# (share/quenderby/) and the door kit (include/, lib/, and its reference in
# share/doc/quenderby-doorkit/html/ when Doxygen is installed), as cmake
# --install puts them.
install: deps-build
	@$(MAKE) configure
	@cmake --build build -j $(JOBS) --target quenderby quenderby_doorkit $$(command -v doxygen >/dev/null && echo docs)
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# The same with the door stripped of its debug information.
install-strip: deps-build
	@$(MAKE) configure
	@cmake --build build -j $(JOBS) --target quenderby quenderby_doorkit $$(command -v doxygen >/dev/null && echo docs)
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)" --strip

# The door kit's reference from its public headers: build/docs/html
# (installed as share/doc/quenderby-doorkit/html). Fails on any Doxygen
# warning, such as a public name without its comment.
docs: configure
	@cmake --build build --target docs
	@echo "the door kit's reference: build/docs/html/index.html"

bench: configure
	@cmake --build build -j $(JOBS)
	@scripts/run_bench.sh

clean:
	rm -rf build build-asan build-fuzz
