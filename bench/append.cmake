tr_bench(append_bench DEPS runtime formula_compiler formula_shared common)
