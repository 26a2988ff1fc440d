/*
 * Defines the vault's sentinel errors as single shared objects, and SealFailure, which re-wraps an
 * error so that a check for ErrSealFailed succeeds on it while its message and causes stay as they
 * were.
 */
#include "vault/vault/errors.h"

#include <memory>
#include <string>

namespace vault {

const common::Error ErrNoSecret("库中无此密钥");
const common::Error ErrUndecryptable("密文无法解开");
const common::Error ErrNameIsIdentity("名称与标识重名");
const common::Error ErrNotConfigured("凭据未配置");
const common::Error ErrNotInLedger("清单中无此凭据");
const common::Error ErrAmbiguousForm("配了多种形态");
const common::Error ErrExchangeUnavailable("换取令牌的实现不可用");
const common::Error ErrNotExchangeable("该标识不是业务令牌");
const common::Error ErrNoIssuerAddress("颁发方地址未配置");
const common::Error ErrOperatorAuth("操作员二次验证失败");
const common::Error ErrTransferPassword("迁移口令错误或迁移包已损坏");
const common::Error ErrTransferConflict("迁移包与当前凭据库冲突");
const common::Error ErrUntrusted("数据目录或凭据文件不可信");
const common::Error ErrSealFailed("加密失败");

namespace {

// Lets an error claim a sentinel that is not in its chain.
class Claims : public common::ErrorDetail {
 public:
  explicit Claims(common::Error sentinel) : sentinel_(std::move(sentinel)) {}
  // Matching goes through SameAs against the one sentinel held, so the claim covers exactly the
  // error passed in at construction.
  bool Is(const common::Error& target) const override { return target.SameAs(sentinel_); }

 private:
  common::Error sentinel_;
};

}  // namespace

common::Error SealFailure(common::Error err) {
  // The text is copied out before `err` is moved in as the cause, because reading it in the same
  // call that moves it would depend on argument evaluation order.
  std::string text = err.Message();
  return common::Error(std::move(text), std::make_shared<Claims>(ErrSealFailed), std::move(err));
}

}  // namespace vault
