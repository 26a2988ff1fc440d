tr_bench(dhdecode_bench DEPS dhproto common)
