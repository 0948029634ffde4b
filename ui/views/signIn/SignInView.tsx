import { useCallback, useEffect, useReducer, useRef } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import LinearProgress from '@mui/material/LinearProgress';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { fireCommand, invokeCommand, listenSignInNotice } from '../../bridge/bridge';
import type { AppSnapshot } from '../../bridge/types';
import { logoAsset } from '../../components/logo';
import { WindowFrame } from '../../components/WindowFrame';
import { controlSize, radiusPx, spacingUnit } from '../../theme';
import { initialSignIn, signInReducer } from './signIn';

// Half the column: a direct item of the column, since a percentage of a shrink-to-fit box is nothing.
const progressBar = <LinearProgress key="progress" aria-hidden="true" sx={{ width: '50%', height: controlSize.progress }} />;

// The window never hides itself: the native side hides it when a sign-in succeeds and cancels
// the running sign-in when the window is closed.
export function SignInView(_: { snapshot: AppSnapshot | undefined }) {
  const { t, i18n } = useTranslation();
  const [state, dispatch] = useReducer(signInReducer, initialSignIn);
  const attempts = useRef(0);
  const busy = state.phase !== 'idle';

  const start = useCallback(() => {
    const attempt = ++attempts.current;
    dispatch({ type: 'start', attempt });
    invokeCommand('sign_in_start', { locale: i18n.language === 'ar' ? 'ar' : 'en' }).then(
      () => dispatch({ type: 'succeeded', attempt }),
      (failure: unknown) => dispatch({ type: 'failed', attempt, failure }),
    );
  }, [i18n]);
  const cancel = () => fireCommand('sign_in_cancel');

  useEffect(() => listenSignInNotice((kind) => dispatch({ type: 'notice', kind })), []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && busy) fireCommand('sign_in_cancel');
      // Enter on a focused button is the button's own; starting here too would start twice.
      const nothingFocused = document.activeElement === null || document.activeElement === document.body;
      if (event.key === 'Enter' && !busy && nothingFocused) start();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [busy, start]);

  const mark = (
    <Box
      component="img"
      src={logoAsset}
      alt=""
      sx={{ width: 12 * spacingUnit, height: 12 * spacingUnit, mb: 4, borderRadius: radiusPx.card }}
    />
  );
  const secondary = { color: 'text.secondary' } as const;

  // Each phase builds its own buttons, so a phase change drops the focus back to the page.
  let items;
  if (state.phase === 'idle') {
    items = [
      <Typography key="hint" component="p" sx={secondary}>
        {t('windows.signIn.hint')}
      </Typography>,
      state.errorKey ? (
        <Typography key="error" component="p" role="alert" sx={{ color: 'statusText.error' }}>
          {t(state.errorKey)}
        </Typography>
      ) : null,
      <Button key="idle-start" variant="contained" onClick={start}>
        {t(state.errorKey ? 'windows.signIn.tryAgain' : 'windows.signIn.action')}
      </Button>,
    ];
  } else if (state.phase === 'checking') {
    items = [
      <Typography key="status" component="p" role="status">
        {t('windows.signIn.checking')}
      </Typography>,
      progressBar,
      <Button key="checking-cancel" variant="text" onClick={cancel}>
        {t('windows.signIn.cancel')}
      </Button>,
    ];
  } else {
    items = [
      <Typography key="status" component="p" role="status">
        {t('windows.signIn.waiting')}
      </Typography>,
      progressBar,
      <Typography key="browser" component="p" sx={secondary}>
        {t('windows.signIn.inTheBrowser')}
      </Typography>,
      state.noticeKey ? (
        <Typography key="notice" component="p" role="alert" sx={{ color: 'statusText.warning' }}>
          {t(state.noticeKey)}
        </Typography>
      ) : null,
      <Box key="waiting-buttons" sx={{ display: 'flex', gap: 2, justifyContent: 'center', flexWrap: 'wrap' }}>
        <Button variant="outlined" onClick={() => fireCommand('sign_in_reopen')}>
          {t('windows.signIn.openAgain')}
        </Button>
        <Button variant="text" onClick={cancel}>
          {t('windows.signIn.cancel')}
        </Button>
      </Box>,
    ];
  }

  return (
    <WindowFrame label="sign-in" titleKey="windows.signIn.title" centered mark={mark}>
      <Box
        data-phase={state.phase}
        sx={{ width: 1, mt: 2, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 3 }}
      >
        {items}
      </Box>
    </WindowFrame>
  );
}
