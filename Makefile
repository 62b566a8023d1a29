# make run   install what is missing, build, start the phone on its default configuration
# make test  install what is missing, build, run every test
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all deps build test run clean

all: build

deps:
	@./scripts/install-deps.sh

# --log-level=WARNING drops cmake's "-- ..." progress lines; its warnings and errors still show,
# and a failed configuration stops make here.
build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@./scripts/run-phone.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*
