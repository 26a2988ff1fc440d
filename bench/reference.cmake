tr_bench(reference_bench DEPS reference reference_testing filesync common)
