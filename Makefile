# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench package clean

all: build

deps:
	bash scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $$(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zephtra

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Debian package, zephtra_<version>_amd64.deb in $(BUILD)/.
package: build
	cmake --build $(BUILD) --target package

bench: build
	bash bench/run-all

clean:
	rm -rf $(BUILD)
