import Box from '@mui/material/Box';
import { useTranslation } from 'react-i18next';
import { fireCommand } from '../bridge/bridge';
import type { RecordingStatus } from '../bridge/types';
import type { TrayActionState } from './actionState';
import { ActionRow } from './ActionRow';
import { InlineConfirm } from './InlineConfirm';

export interface ActionsProps {
  readonly actions: TrayActionState;
}

export function DiscardConfirm({ actions }: ActionsProps) {
  const { t } = useTranslation();
  return (
    <InlineConfirm
      question={t('tray.actions.discardConfirm')}
      yes={t('tray.actions.throwAway')}
      no={t('tray.actions.keep')}
      onYes={() => {
        actions.setConfirmingDiscard(false);
        fireCommand('discard_recording');
      }}
      onNo={() => actions.setConfirmingDiscard(false)}
    />
  );
}

export function DiscardAction({ actions }: ActionsProps) {
  const { t } = useTranslation();
  if (actions.confirmingDiscard) return <DiscardConfirm actions={actions} />;
  return (
    <Box sx={{ pt: 1 }}>
      <ActionRow
        icon="trash"
        danger
        label={t('tray.actions.discard')}
        onClick={() => {
          // The discard and quit questions never stand together.
          actions.setConfirmingQuit(false);
          actions.setConfirmingDiscard(true);
        }}
      />
    </Box>
  );
}

export interface PrivateActionProps {
  readonly status: Pick<RecordingStatus, 'private'>;
  readonly privateAllowed: boolean;
  readonly explained?: boolean;
}

export function PrivateAction({ status, privateAllowed, explained = false }: PrivateActionProps) {
  const { t } = useTranslation();
  const hint = explained ? t('tray.actions.privateHint') : undefined;
  if (status.private) return <ActionRow icon="lock" label={t('tray.actions.isPrivate')} hint={hint} disabled />;
  if (!privateAllowed) return null;
  return <ActionRow icon="lock" label={t('tray.actions.markPrivate')} hint={hint} onClick={() => fireCommand('mark_private')} />;
}

export interface ConsentCopyActionProps extends ActionsProps {
  readonly line: string | null | undefined;
}

export function ConsentCopyAction({ actions, line }: ConsentCopyActionProps) {
  const { t } = useTranslation();
  const label = actions.copied
    ? t('tray.actions.copied')
    : actions.consentUnavailable
      ? t('tray.actions.consentUnavailable')
      : t('tray.actions.copyConsent');
  return <ActionRow icon={actions.copied ? 'check' : 'copy'} label={label} onClick={() => actions.copyConsent(line)} />;
}
