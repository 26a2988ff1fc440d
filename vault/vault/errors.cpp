#include "vault/vault/errors.h"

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

}  // namespace vault
