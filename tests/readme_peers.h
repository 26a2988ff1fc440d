// What the stand-in peers of the README's examples answer: the DataHost station, the
// data-asset query service with its embedding service, and the web-search service. The README
// prints the replies toolrelay gives over these answers.
#pragma once

#include <map>
#include <string>

namespace e2e {

// The station's answer to each DataHost function, by path. Prices are scaled integers at the
// precision "pdp" where the function carries one.
inline const std::map<std::string, std::string>& readmeStationReplies() {
  // An immediately invoked lambda builds the map on the first call, because the two ranking
  // entries share a reply that is computed rather than written out; the returned reference stays
  // valid for the rest of the program.
  static const std::map<std::string, std::string> replies = [] {
    // Ranking: "idatas" holds the time and the status of a row, "fdatas" its values; a
    // suspended security comes with its first values only. The rank table has 101 columns: 0 the
    // previous close, 1 the price, 20 the change in per cent.
    std::string rankRow = "10,10.5";
    // rankRow starts with columns 0 and 1, and the loop adds columns 2 to 100, 99 values, making
    // 101 in all; column 20 gets 5 and every other added column 0.
    for (int column = 2; column < 101; ++column) rankRow += column == 20 ? ",5" : ",0";
    // Two rows with the same idatas: sh600000 with the full 101-column rank row, and sh600004 with
    // only the two values 8.2 and 8.2, the shape given for a suspended security.
    const std::string rankReply = R"({"datas":[{"sec":"sh600000","idatas":[1704186000,0],"fdatas":[)" + rankRow +
                                  R"(]},{"sec":"sh600004","idatas":[1704186000,0],"fdatas":[8.2,8.2]}],"start_idx":0})";
    // Keys are request paths, and /dh/r and /dh/rr answer with the same text. Scaled prices read
    // as in /dh/s, whose open of 1230 at pdp 2 is 12.30; /dh/scm and /dh/rcm instead give plain
    // decimals such as 12.39 with no pdp. /dh/t, /dh/a, /dh/rd and /dh/si give times 1000 times as
    // large as the rest, for example 1704418200000 in /dh/t beside the 1704418200 of /dh/s.
    // Adjacent raw string literals join into one reply text.
    return std::map<std::string, std::string>{
        {"/dh/k",
         R"({"left_datas":[{"time":1704153600,"open":1234,"close":1239,"low":1231,"high":1243,"volume":1000,"money":123400},)"
         R"({"time":1704240000,"open":1235,"close":1240,"low":1232,"high":1244,"volume":1001,"money":123500},)"
         R"({"time":1704326400,"open":1236,"close":1241,"low":1233,"high":1245,"volume":1002,"money":123600}],)"
         R"("left_pdp":2,"right_datas":[]})"},
        {"/dh/s",
         R"({"time":1704418200,"pdp":2,"open":1230,"now":1239,"high":1243,"low":1228,"preclose":1234,"volume":123456,)"
         R"("money":15280000,"uplimit":1357,"downlimit":1111})"},
        {"/dh/m",
         R"({"left_datas":[{"tradingday":20240105,"prev_close":1234,"datas":[)"
         R"({"time":1704418200,"now":1235,"volume":1200,"money":148200,"avg_price":12.35,"num_trades":8},)"
         R"({"time":1704418260,"now":1237,"volume":900,"money":111330,"avg_price":12.36,"num_trades":5}]}],"left_pdp":2})"},
        {"/dh/t",
         R"({"datas":[{"time":1704418200000,"price":1235,"volume":300,"num_trades":2,"money":370500,"ntype":1},)"
         R"({"time":1704418203000,"price":1236,"volume":100,"num_trades":1,"money":123600,"ntype":2}],"pdp":2,"prev_close":1234})"},
        {"/dh/a", R"({"datas":[{"time":1704417900000,"price":1234,"volume":5000,"buyv":1200,"sellv":0},)"
                  R"({"time":1704417960000,"price":1235,"volume":5200,"buyv":0,"sellv":800}],"pdp":2})"},
        {"/dh/p", R"({"datas":[{"price":1234,"nbuy":300,"nsell":200,"nunk":0,"money":617000},)"
                  R"({"price":1235,"nbuy":100,"nsell":200,"nunk":0,"money":370500}],"pdp":2})"},
        {"/dh/scf",
         R"({"realcol":[{"bs_super_order":{"ask":1000000,"bid":1200000},"bs_large_order":{"ask":800000,"bid":700000},)"
         R"("bs_medium_order":{"ask":300000,"bid":350000},"bs_small_order":{"ask":100000,"bid":90000},"real_amount":4640000}],)"
         R"("hisdatas":[{"date":20240103,"bs_money":150000,"intia_money":-20000,"amount":5100000},)"
         R"({"date":20240104,"bs_money":-80000,"intia_money":30000,"amount":4700000}]})"},
        {"/dh/scm",
         R"({"sec":["sh600000","sz000001"],"time":[1704418200,1704418200],"open":[12.3,9.1],"now":[12.39,9.15],)"
         R"("high":[12.43,9.2],"low":[12.28,9.05],"volume":[123456,234567],"money":[152800000,214500000],)"
         R"("up_limit":[13.57,10.01],"down_limit":[11.11,8.19],"prev_close":[12.34,9.1]})"},
        {"/dh/rcm",
         R"({"sec":["sh600000","sh601398"],"time":[1704418200,1704418200],"zsj":[12.34,4.9],"price":[12.39,4.92],)"
         R"("sf":[0.41,0.41],"accer":[0.08,0],"lb":[1.12,0.95],"zf":[1.22,0.61]})"},
        {"/dh/tradingday", R"({"date":[20240104]})"},
        {"/dh/tradingtime", R"({"time":[1704418260]})"},
        {"/dh/si", R"({"timestamp":1704418200123,"markets":[{"code":"sh","tradingday":20240105}]})"},
        {"/dh/status", R"({"datas":[{"market":"sz","tradingday":20240105},{"market":"sh","tradingday":20240105}]})"},
        {"/dh/r", rankReply},
        {"/dh/rr", rankReply},
        {"/dh/cg",
         R"({"datas":[{"sec":"sh600000","idatas":[1704186000,0],"fdatas":[1.2,10.12,0,0,0,3500000,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]},)"
         R"({"sec":"sz000001","idatas":[1704186000,0],"fdatas":[2.5,9.84,0,0,0,8100000,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}],)"
         R"("start_idx":0})"},
        {"/dh/rrk",
         R"({"datas":[{"sec":"sh600000","fdatas":[0.3,3.06,9.8,10.4,9.5,10.1,0.9,9.18,6.1,-4.2,1250000,12600000,1.1,2.4,0.9]},)"
         R"({"sec":"sz000001","fdatas":[0.6,6.52,9.2,9.9,9.1,9.8,0.8,8.7,7.6,-2.1,2300000,22100000,1.4,3.1,1.2]}],"start_idx":0})"},
        {"/dh/bd",
         R"({"datas":[{"sec":"sh600000","fdatas":[10.5,5]},{"sec":"sz000001","fdatas":[9.84,-1.2]}],"start_idx":0})"},
        {"/dh/cf",
         R"({"datas":[{"sec":"sz000001","fdatas":[2.5,9.84,190000000000,4.1,81000000,52000000,1.8]},)"
         R"({"sec":"sh600000","fdatas":[1.2,10.12,297000000000,2.3,35000000,21000000,0.9]}],"start_idx":0,"date":20240102})"},
        {"/dh/i",
         R"({"datas":[{"sec":"sh000001","close":2962.28,"prev_close":2974.93,"total_money":316000000000,"open":2972.78,)"
         R"("volume":28900000000}]})"},
        {"/dh/rd",
         R"({"col":[{"sec":"sh600000","pdp":2,"datas":[)"
         R"({"time":1704153600000,"open":705,"high":712,"low":701,"close":710,"volume":310000,"money":21900000,"adjusted":703},)"
         R"({"time":1704240000000,"open":709,"high":715,"low":706,"close":713,"volume":285000,"money":20300000,"adjusted":710}]},)"
         R"({"sec":"sh600004","datas":[]}]})"},
    };
  }();
  // Callers share this one map; nothing in it changes after the first call.
  return replies;
}

// The data-asset query service's answer to each tool, by path under the default prefix.
inline const std::map<std::string, std::string>& readmeAssetReplies() {
  // Each answer wraps its payload in "success":true and a data object, and each key is the full
  // path of a tool. Most tools answer with a list of matches carrying a score; execute-sql answers
  // with its columns, its rows as objects keyed by column, the SQL it ran and a null warnings
  // field.
  static const std::map<std::string, std::string> replies = {
      {"/api/asset/mcp/tools/search-tables",
       R"({"success":true,"data":{"matches":[{"displayName":"利润表","tableName":"income","entityType":"company","score":0.92},)"
       R"({"displayName":"资产负债表","tableName":"balance","entityType":"company","score":0.41}]}})"},
      {"/api/asset/mcp/tools/search-columns",
       R"({"success":true,"data":{"matches":[{"name":"net_profit","displayName":"净利润","tableName":"income",)"
       R"("fieldType":"decimal","score":0.95}]}})"},
      {"/api/asset/mcp/tools/get-schema",
       R"({"success":true,"data":{"tableKey":"income","fields":[{"name":"code","type":"string"},{"name":"net_profit","type":"decimal"}]}})"},
      {"/api/asset/mcp/tools/search-security",
       R"({"success":true,"data":{"matches":[{"code":"600519","displayName":"贵州茅台","fieldName":"security_code",)"
       R"("type":"stock","score":1}]}})"},
      {"/api/asset/mcp/tools/execute-sql",
       R"({"success":true,"data":{"columns":["code","net_profit"],"rows":[{"code":"600519","net_profit":74.73},)"
       R"({"code":"000858","net_profit":30.21}],"executedSql":"SELECT code, net_profit FROM income LIMIT 2","warnings":null}})"},
  };
  // A plain static map needs no computed entry, so it is initialised directly on the first call.
  return replies;
}

// The embedding service's answer: one vector of 1024 numbers.
inline std::string readmeEmbedReply() {
  // Starts with three non-zero numbers; the loop adds a zero for each of indices 3 to 1023, 1021
  // in all, giving 1024 numbers.
  std::string out = "[[0.0125,-0.5,0.25";
  for (int i = 3; i < 1024; ++i) out += ",0";
  // The outer brackets make the answer a list holding the one vector. The string is rebuilt on
  // every call rather than cached.
  return out + "]]";
}

// The web-search service's answer.
inline std::string readmeSearchReply() {
  // One search result followed by a meta object, returned as a single JSON text joined from
  // adjacent raw string literals and built anew on every call; the result's text fields hold
  // non-ASCII UTF-8 text, which the README's printed replies carry through.
  return R"({"results":[{"title":"新能源车三月销量","source":"example.com","published_at":"2024-04-02",)"
         R"("url":"https://example.com/ev-march","file_type":"html","snippet":"三月新能源车销量同比增长……",)"
         R"("source_type":"news","confidence":0.82,"can_fetch_fulltext":false}],)"
         R"("meta":{"provider":"demo","cache":"miss","request_id":"r-42","degraded_reason":""}})";
}

}  // namespace e2e
