tr_bench(dhproto_bench DEPS dhproto common)
