# make run   install what is missing, build what the run starts, start the phone on its
#            default configuration (Ctrl-C stops it)
# make test  install what is missing, build everything, run every test
BUILD ?= build
JOBS  ?= $(shell nproc)

# cmake's progress stays; make's "Entering directory" lines go.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test run clean

all: build

deps:
	@./scripts/install-deps.sh

# cmake's "-- ..." lines of the configuration go to $(BUILD)/configure.log; its warnings and
# errors still show, and a failed configuration shows the log and stops make here.
configure: deps
	@mkdir -p $(BUILD)
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING \
	    >$(BUILD)/configure.log || { cat $(BUILD)/configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The run is a job of its own shell, which gives it the terminal: Ctrl-C reaches the run (which
# stops the phone and exits 0), not make.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target run_programs
	@bash -mc './scripts/run-phone.sh $(BUILD); exit $$?'

clean:
	rm -rf $(BUILD) build-*
