tr_bench(blocks_bench DEPS classification blocks reference_testing)
