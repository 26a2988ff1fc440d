tr_bench(evaluator_bench DEPS runtime formula_compiler formula_shared common)
