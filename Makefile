# Thin wrappers around CMake, CTest and the project's scripts.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
PORT       ?= 8100
CTEST_ARGS ?= --output-on-failure -j $(shell nproc)

.PHONY: deps build run test test-unit test-sanitize fuzz bench test-load package clean

deps:
	@bash scripts/install-deps --browser

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD)

run: build
	@mkdir -p public
	./$(BUILD)/folio -p $(PORT) -d ./public

# Every test: the normal build, then the sanitizer build.
test: test-unit test-sanitize

test-unit: build
	ctest --test-dir $(BUILD) $(CTEST_ARGS)

test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFOLIO_SANITIZE=ON >/dev/null
	@cmake --build $(SAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) $(CTEST_ARGS) -LE 'browser|replay|package'

fuzz:
	@bash scripts/install-deps --fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFOLIO_FUZZ=ON -DFOLIO_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD)
	bash fuzz/run $(FUZZ_BUILD)

bench:
	@bash scripts/install-deps --bench
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLIO_BENCH=ON >/dev/null
	@cmake --build $(BUILD)
	bash bench/run $(BUILD)

test-load: build
	@bash scripts/install-deps --load
	bash tests/load/run $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB -B $(CURDIR)/$(BUILD)/package
	cp $(BUILD)/package/folio_*.deb .

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
