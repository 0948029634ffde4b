import Box from '@mui/material/Box';
import { useTranslation } from 'react-i18next';
import { fireCommand } from '../../bridge/bridge';
import type { AppSnapshot, RecordingStatus } from '../../bridge/types';
import type { TrayActionState } from '../../components/actionState';
import { ActionRow } from '../../components/ActionRow';
import { ConsentCopyAction, DiscardAction, PrivateAction } from '../../components/RecordingRows';

export function BadgeToggleAction({ status }: { readonly status: RecordingStatus }) {
  const { t } = useTranslation();
  return (
    <ActionRow
      icon="record"
      label={status.badgeVisible ? t('tray.actions.hideBadge') : t('tray.actions.showBadge')}
      onClick={() => fireCommand('set_badge_visible', { visible: !status.badgeVisible })}
    />
  );
}

export function RecordingRows({ snapshot, status, actions }: { snapshot: AppSnapshot; status: RecordingStatus; actions: TrayActionState }) {
  return (
    <Box sx={{ mt: 1.5 }}>
      <PrivateAction status={status} privateAllowed={snapshot.privateAllowed} explained />
      <ConsentCopyAction actions={actions} line={snapshot.consentLine} />
      <BadgeToggleAction status={status} />
      <DiscardAction actions={actions} />
    </Box>
  );
}

const PAUSE_CHOICES = [
  ['hour', 'tray.actions.hour'],
  ['tomorrow', 'tray.actions.tomorrow'],
  ['indefinite', 'tray.actions.indefinite'],
] as const;

export function AutoPauseAction({ snapshot, actions }: { readonly snapshot: AppSnapshot; readonly actions: TrayActionState }) {
  const { t } = useTranslation();
  if (snapshot.autoPaused) {
    return <ActionRow icon="play" label={t('tray.actions.resumeAuto')} onClick={() => fireCommand('resume_auto')} />;
  }
  const open = actions.pauseOpen;
  return (
    <>
      <ActionRow
        icon="pause"
        label={t('tray.actions.pauseAuto')}
        trailing={open ? 'down' : 'right'}
        expanded={open}
        onClick={() => actions.setPauseOpen(!open)}
      />
      {open
        ? PAUSE_CHOICES.map(([until, key]) => (
            <Box key={until} sx={{ paddingInlineStart: '24px' }}>
              <ActionRow
                label={t(key)}
                onClick={() => {
                  actions.setPauseOpen(false);
                  fireCommand('pause_auto', { until });
                }}
              />
            </Box>
          ))
        : null}
    </>
  );
}
