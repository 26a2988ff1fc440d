tr_bench(execute_frame_bench DEPS formula_actions engineapi formula_program bridge_serve hostapi common)
# The floor uses simdjson's best on-demand kernel for the machine it runs on.
target_compile_options(execute_frame_bench PRIVATE -march=native)
